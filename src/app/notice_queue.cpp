#include "app/notice_queue.h"

#include <algorithm>

namespace tolvane {

int NoticeQueue::Subscribe(Observer observer) {
  observers_.emplace_back(next_, std::move(observer));
  return next_++;
}

void NoticeQueue::Unsubscribe(int token) {
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void NoticeQueue::Post(const Notice& notice) {
  // A copy: an observer may subscribe or leave while it is told.
  const auto observers = observers_;
  for (const auto& [token, observer] : observers) observer(notice);
}

}  // namespace tolvane
