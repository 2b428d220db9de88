#include "bin/korvel-gui/task_view.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvel {

namespace {

// Pages kept; the list shows a screenful, and a frame asks for the first row
// too while it measures the rows' height.
constexpr std::size_t kMaxPages = 8;

// One task by id, read as the lists read it: nothing when it is gone or does
// not read.
Result<std::optional<Task>> read_listed(const TaskStore& store, std::int64_t id) {
    auto rows = list_tasks_between(store, id, id);
    if (!rows) return fail(std::move(rows).error());
    if (rows->empty()) return std::optional<Task>{};
    return std::optional<Task>{std::move(rows->front())};
}

}  // namespace

TaskIdSpan TaskView::held_span() const {
    TaskIdSpan span;
    span.count = static_cast<std::int64_t>(ids_.size() + unreadable_.size());
    if (!ids_.empty()) span.last_id = ids_.back();
    if (!unreadable_.empty()) span.last_id = std::max(span.last_id, *unreadable_.rbegin());
    return span;
}

Status TaskView::reload(const TaskStore& store) {
    // The ids as the store has them, unreadable rows included: the held ones,
    // with the new ids above them when the highest id rose, or every id read
    // again (also when the highest id is not a number to compare).
    const TaskIdSpan held = held_span();
    std::vector<std::int64_t> added;
    std::optional<std::vector<std::int64_t>> every;
    if (read_ && !ids_stale_) {
        auto last = last_task_id(store);
        if (!last) return fail(std::move(last).error());
        if (!*last || **last < held.last_id) {
            every.emplace();  // the last tasks were removed, or the highest id is no number
        } else if (**last > held.last_id) {
            auto later = list_task_ids(store, held.last_id);
            if (!later) return fail(std::move(later).error());
            added = std::move(later).value();
        }
    } else {
        every.emplace();
    }
    if (every) {
        auto ids = list_task_ids(store);
        if (!ids) return fail(std::move(ids).error());
        every = std::move(ids).value();
    }
    const auto listed = [&](std::int64_t id) {
        if (every) return std::binary_search(every->begin(), every->end(), id);
        return std::binary_search(ids_.begin(), ids_.end(), id) || unreadable_.count(id) > 0 ||
               std::binary_search(added.begin(), added.end(), id);
    };

    // Rows that did not read before: those still there are tried again.
    std::set<std::int64_t> unreadable;
    for (const std::int64_t id : unreadable_) {
        if (!listed(id)) continue;
        auto row = read_listed(store, id);
        if (!row) return fail(std::move(row).error());
        if (!*row) unreadable.insert(id);
    }

    auto running = list_in_progress_ids(store);
    if (!running) return fail(std::move(running).error());
    std::optional<Task> current;
    for (const std::int64_t id : *running) {
        if (unreadable.count(id)) continue;
        auto row = read_listed(store, id);
        if (!row) return fail(std::move(row).error());
        if (*row) {
            current = std::move(*row);
            break;
        }
        if (listed(id)) unreadable.insert(id);
    }

    // Nothing failed: the view takes it all.
    const auto readable = [&](std::int64_t id) { return unreadable.count(id) == 0; };
    if (every) {
        std::erase_if(*every, [&](std::int64_t id) { return !readable(id); });
        ids_ = std::move(*every);
    } else {
        const bool moved = std::any_of(unreadable_.begin(), unreadable_.end(), readable) ||
                           std::any_of(unreadable.begin(), unreadable.end(),
                                       [&](std::int64_t id) { return !unreadable_.count(id); });
        if (moved) {
            // Rows that read again go back in, rows newly found unreadable
            // leave.
            std::vector<std::int64_t> ids;
            ids.reserve(ids_.size() + unreadable_.size());
            std::set_union(ids_.begin(), ids_.end(), unreadable_.begin(), unreadable_.end(), std::back_inserter(ids));
            std::erase_if(ids, [&](std::int64_t id) { return !readable(id); });
            ids_ = std::move(ids);
        }
        for (const std::int64_t id : added)
            if (readable(id)) ids_.push_back(id);
    }
    current_ = std::move(current);
    unreadable_ = std::move(unreadable);
    newly_unreadable_.clear();
    read_ = true;
    ids_stale_ = false;
    stale_found_ = false;
    // Every id read at once has none removed.
    removals_unchecked_ = !every;
    mark_pages_stale();
    return {};
}

Result<bool> TaskView::check_removals(const TaskStore& store) {
    if (!removals_unchecked_) return false;
    auto read = task_id_span(store);
    if (!read) return fail(std::move(read).error());
    const std::optional<TaskIdSpan>& span = *read;
    const TaskIdSpan held = held_span();
    // More tasks and a higher last id: tasks were added since the reload,
    // whose commit the next reload finds, and this check follows it.
    if (span && span->last_id > held.last_id && span->count > held.count) return false;
    removals_unchecked_ = false;
    // A highest id that is not a number tells nothing: every id is read.
    if (span && *span == held) return false;
    ids_stale_ = true;
    return true;
}

void TaskView::mark_pages_stale() {
    for (Page& page : pages_) page.fresh = false;
}

TaskView::Page& TaskView::page_of(std::size_t index) {
    const std::size_t first = index - index % kPageRows;
    auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.first == first; });
    if (it == pages_.end()) {
        if (pages_.size() >= kMaxPages) {
            pages_.erase(std::min_element(pages_.begin(), pages_.end(),
                                          [](const Page& a, const Page& b) { return a.used < b.used; }));
        }
        pages_.push_back(Page{first, {}, false, 0});
        it = pages_.end() - 1;
    }
    it->used = ++uses_;
    return *it;
}

void TaskView::read_page(const TaskStore& store, Page& page) {
    const std::size_t last = std::min(page.first + kPageRows, ids_.size()) - 1;
    auto rows = list_tasks_between(store, ids_[page.first], ids_[last]);
    // A failed read keeps the copy read before; the next use tries again.
    if (!rows) return;
    page.rows = std::move(rows).value();
    page.fresh = true;
    // Both in id order: a row whose id the list lacks (and does not hold as
    // unreadable) means that the ids are out of date.
    auto known = ids_.begin() + static_cast<std::ptrdiff_t>(page.first);
    const auto end = ids_.begin() + static_cast<std::ptrdiff_t>(last) + 1;
    for (const Task& t : page.rows) {
        known = std::lower_bound(known, end, t.id);
        if ((known == end || *known != t.id) && !unreadable_.count(t.id) && !ids_stale_) {
            ids_stale_ = true;
            stale_found_ = true;
        }
    }
}

const Task* TaskView::row(const TaskStore& store, std::size_t index) {
    if (index >= ids_.size()) return nullptr;
    Page& page = page_of(index);
    if (!page.fresh) read_page(store, page);
    const std::int64_t id = ids_[index];
    auto it = std::lower_bound(page.rows.begin(), page.rows.end(), id,
                               [](const Task& t, std::int64_t value) { return t.id < value; });
    if (it != page.rows.end() && it->id == id) return &*it;
    if (page.fresh && std::find(newly_unreadable_.begin(), newly_unreadable_.end(), id) == newly_unreadable_.end())
        newly_unreadable_.push_back(id);
    return nullptr;
}

bool TaskView::drop_unreadable() {
    if (std::exchange(stale_found_, false)) return true;
    if (newly_unreadable_.empty()) return false;
    unreadable_.insert(newly_unreadable_.begin(), newly_unreadable_.end());
    std::erase_if(ids_, [&](std::int64_t id) { return unreadable_.count(id) > 0; });
    newly_unreadable_.clear();
    // Rows have moved to other indices.
    mark_pages_stale();
    return true;
}

}  // namespace korvel
