#include "bin/korvel-gui/task_view.h"

#include <algorithm>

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

Status TaskView::reload(const TaskStore& store) {
    auto ids = list_task_ids(store);
    if (!ids) return fail(std::move(ids).error());

    // Rows that did not read before: those still there are tried again.
    std::set<std::int64_t> unreadable;
    for (const std::int64_t id : unreadable_) {
        if (!std::binary_search(ids->all.begin(), ids->all.end(), id)) continue;
        auto row = read_listed(store, id);
        if (!row) return fail(std::move(row).error());
        if (!*row) unreadable.insert(id);
    }

    std::optional<Task> current;
    for (const std::int64_t id : ids->in_progress) {
        if (unreadable.count(id)) continue;
        auto row = read_listed(store, id);
        if (!row) return fail(std::move(row).error());
        if (*row) {
            current = std::move(*row);
            break;
        }
        unreadable.insert(id);
    }

    if (!unreadable.empty())
        std::erase_if(ids->all, [&](std::int64_t id) { return unreadable.count(id) > 0; });
    ids_ = std::move(ids->all);
    current_ = std::move(current);
    unreadable_ = std::move(unreadable);
    newly_unreadable_.clear();
    mark_pages_stale();
    return {};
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
    if (newly_unreadable_.empty()) return false;
    unreadable_.insert(newly_unreadable_.begin(), newly_unreadable_.end());
    std::erase_if(ids_, [&](std::int64_t id) { return unreadable_.count(id) > 0; });
    newly_unreadable_.clear();
    // Rows have moved to other indices.
    mark_pages_stale();
    return true;
}

}  // namespace korvel
