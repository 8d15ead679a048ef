// The record of volume queries under way, shared by the copies of one wrapped query.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/host_facts.hpp"

namespace zirtavo::platform {
namespace {

class QueriesUnderWay {
 public:
  // True, and the path marked as being asked, when no query of it is under way.
  bool begin(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return paths_.insert(path).second;
  }
  void end(const std::string& path) {
    const std::lock_guard lock(mutex_);
    paths_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace

SpaceQuery one_query_at_a_time(SpaceQuery space) {
  auto under_way = std::make_shared<QueriesUnderWay>();
  return [space = std::move(space), under_way](const std::filesystem::path& path) -> Result<Space> {
    const std::string key = path.string();
    if (!under_way->begin(key)) return fail(key + ": " + std::string(volume_not_answering));
    // Ends the mark however the query ends (an exception included); a query that never
    // returns keeps it for ever.
    struct Ending {
      QueriesUnderWay& queries;
      const std::string& key;
      ~Ending() { queries.end(key); }
    } ending{*under_way, key};
    return space(path);
  };
}

}  // namespace zirtavo::platform
