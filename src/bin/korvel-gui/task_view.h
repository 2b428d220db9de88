#pragma once
// The task list as the window shows it: every task's id in id order, the rows
// on screen read a page at a time, and the task that the status bar follows.
//
// Only the ids are held for the whole store (one number a task); a row is read
// with its page when it first comes into view after a reload, so a frame costs
// the rows on screen whatever the size of the queue. What is shown is what
// list_tasks would give: a row that does not read is found when its page is
// read and is left out from the next frame on (drop_unreadable).
//
// A reload after a change reads the ids again only when tasks were added or
// removed. New ids are handed out above every id the table has held, so a
// task added that is still there raises the highest id: a reload reads the
// highest id and then the new ids alone. Whether a task was removed, only the
// number of tasks can tell, and counting them is a pass over an index (some
// milliseconds at 100,000 tasks), so the reload leaves that to
// check_removals, which the window runs once the frame is on the screen: a
// count other than the list's has every id read again, and the next frame
// follows at once. An id that another program wrote itself can slip past
// both numbers (a row given an id in a gap while another is removed); a page
// that holds an id the list lacks then has the ids read again before that
// frame is shown. A tasks table of another program whose highest id is not
// an integer (text ids beside numbers) gives neither number to compare: the
// reload, or the check, then has every id read again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/result.h"
#include "store/task.h"
#include "store/task_store.h"

namespace korvel {

class TaskView {
public:
    // Rows read at once when a row comes into view.
    static constexpr std::size_t kPageRows = 64;

    // Brings the ids up to date as far as the highest id shows (above),
    // tries the rows that did not read again and reads the task the status
    // bar follows; the pages read so far are read again when next shown. On
    // failure the view stays as it was.
    Status reload(const TaskStore& store);

    // After a reload that kept or extended the ids: whether the store still
    // has as many tasks as the list holds. When it has not, or its highest
    // id is not an integer, the ids are stale and true is given, so that the
    // next frame, drawn at once, reads them all. On failure the check is
    // made again after the next frame.
    Result<bool> check_removals(const TaskStore& store);

    // A page held an id that the list lacks, or tasks were removed: the next
    // reload reads every id, whether or not the store has changed since.
    bool ids_stale() const { return ids_stale_; }

    std::size_t size() const { return ids_.size(); }
    std::int64_t id_at(std::size_t index) const { return ids_[index]; }
    // The highest id (the last row), 0 when the list is empty.
    std::int64_t last_id() const { return ids_.empty() ? 0 : ids_.back(); }

    // The row at `index` (below size()), reading its page first when that was
    // not read since the last reload. Null when the row cannot be shown: it
    // did not read (or is gone), or its page could not be read and holds no
    // earlier copy of it.
    const Task* row(const TaskStore& store, std::size_t index);

    // The first InProgress task that reads, as of the last reload.
    const std::optional<Task>& current() const { return current_; }

    // Between frames: leaves out the rows that reading their page found
    // unreadable or gone. True when the list changed or is to be read again
    // (ids_stale), so that the frame just drawn is to be drawn again.
    bool drop_unreadable();

private:
    struct Page {
        std::size_t first = 0;   // index of its first row
        std::vector<Task> rows;  // in id order, as last read
        bool fresh = false;      // read since the last change of the list
        std::uint64_t used = 0;  // for dropping the page used least lately
    };

    Page& page_of(std::size_t index);
    void read_page(const TaskStore& store, Page& page);
    void mark_pages_stale();
    // The count and highest id of the ids held, unreadable ones included.
    TaskIdSpan held_span() const;

    bool read_ = false;  // the ids have been read once
    bool ids_stale_ = false;
    bool removals_unchecked_ = false;
    bool stale_found_ = false;  // since drop_unreadable last looked
    std::vector<std::int64_t> ids_;
    std::optional<Task> current_;
    // Ids whose rows did not read; kept out of ids_ and read again at each
    // reload, so that a row that reads again comes back.
    std::set<std::int64_t> unreadable_;
    std::vector<std::int64_t> newly_unreadable_;
    std::vector<Page> pages_;
    std::uint64_t uses_ = 0;
};

}  // namespace korvel
