#pragma once
// A file system that answers, slowly: a small server of the kernel's FUSE
// protocol, on a thread of the test, that keeps one flat folder of files in
// memory and holds every write (and every flush to the device) for a fixed
// delay before answering it, like a share on a slow network. It records which
// files exist and which are still open, so a test can tell what a program left
// behind. Linux only; mount it with FuseMount and hand it the connection's
// descriptor.

#include <dirent.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.hpp"

namespace zirtavo::testing {

class SlowFileSystem {
 public:
  // What the file system holds and has seen so far.
  struct Seen {
    std::vector<std::string> names;    // the folder's files now
    std::vector<std::string> created;  // every file ever created in it, in order
    std::size_t open_files = 0;        // handles not yet released
    std::size_t files_kept = 0;        // files with a name or an open handle
    std::size_t writes_begun = 0;      // write requests received
    std::size_t writes_answered = 0;
    std::uint64_t bytes_written = 0;
  };

  SlowFileSystem(int fuse, std::chrono::milliseconds delay) : fuse_(fuse), delay_(delay) {
    nodes_[FUSE_ROOT_ID] = Node{true, {}, 2, 0};
    server_ = std::thread([this] { serve(); });
  }

  ~SlowFileSystem() {
    stopping_ = true;
    server_.join();
  }

  SlowFileSystem(const SlowFileSystem &) = delete;
  SlowFileSystem &operator=(const SlowFileSystem &) = delete;

  Seen seen() const {
    const std::lock_guard lock(mutex_);
    Seen seen = counts_;
    for (const auto &[name, node] : names_) seen.names.push_back(name);
    for (const auto &[id, node] : nodes_) {
      if (id == FUSE_ROOT_ID) continue;
      seen.open_files += node.handles;
      ++seen.files_kept;
    }
    return seen;
  }

  // Waits until `ready` holds for what the file system has seen; false if it
  // never did within `timeout`.
  template <typename Predicate>
  bool sees_within(std::chrono::milliseconds timeout, Predicate ready) const {
    return wait_until([&] { return ready(seen()); }, timeout, std::chrono::milliseconds(10));
  }

 private:
  struct Node {
    bool directory = false;
    std::string data;
    std::uint32_t links = 1;
    std::size_t handles = 0;
  };

  static constexpr std::uint32_t largest_write = 128 * 1024;

  void serve() {
    // Room for the largest write the kernel is told it may send, and its
    // headers.
    std::vector<char> buffer(largest_write + 64 * 1024);
    while (!stopping_) {
      pollfd ready{fuse_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = ::read(fuse_, buffer.data(), buffer.size());
      if (got < 0) {
        // ENOENT: the request was taken back before it was read.
        if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
        return;  // ENODEV: unmounted or aborted
      }
      if (static_cast<std::size_t>(got) < sizeof(fuse_in_header)) continue;
      fuse_in_header head{};
      std::memcpy(&head, buffer.data(), sizeof head);
      answer(head, buffer.data() + sizeof head, static_cast<std::size_t>(got) - sizeof head);
    }
  }

  template <typename T>
  static T argument(const char *body) {
    T value{};
    std::memcpy(&value, body, sizeof value);
    return value;
  }

  void reply(const fuse_in_header &head, int error, const void *payload = nullptr, std::size_t size = 0) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = -error;
    out.unique = head.unique;
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void *>(payload), error == 0 ? size : 0}};
    // A request whose caller is gone is refused (ENOENT); nothing else is to be
    // done about it.
    [[maybe_unused]] const ssize_t written = ::writev(fuse_, parts, parts[1].iov_len > 0 ? 2 : 1);
  }

  template <typename T>
  void reply_with(const fuse_in_header &head, const T &payload) {
    reply(head, 0, &payload, sizeof payload);
  }

  // Called with the lock held.
  fuse_attr attributes(std::uint64_t id, const Node &node) const {
    fuse_attr attr{};
    attr.ino = id;
    attr.size = node.data.size();
    attr.blocks = (node.data.size() + 511) / 512;
    attr.mode = node.directory ? (S_IFDIR | 0755) : (S_IFREG | 0600);
    attr.nlink = node.links;
    attr.blksize = 4096;
    return attr;
  }

  fuse_entry_out entry(std::uint64_t id, const Node &node) const {
    fuse_entry_out out{};
    out.nodeid = id;
    out.attr = attributes(id, node);
    return out;
  }

  // Called with the lock held: a file with neither name nor handle is gone.
  void drop_if_unused(std::uint64_t id) {
    const auto node = nodes_.find(id);
    if (node != nodes_.end() && !node->second.directory && node->second.links == 0 && node->second.handles == 0) {
      nodes_.erase(node);
    }
  }

  // Sleeps for the delay, or less when the test is tearing the file system
  // down.
  void hold() const {
    const auto until = std::chrono::steady_clock::now() + delay_;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void answer(const fuse_in_header &head, const char *body, std::size_t size) {
    switch (head.opcode) {
      case FUSE_INIT: {
        const auto in = argument<fuse_init_in>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = in.max_readahead;
        out.flags = FUSE_BIG_WRITES;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = largest_write;
        out.time_gran = 1;
        return reply_with(head, out);
      }
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // never answered
      case FUSE_LOOKUP: {
        const std::lock_guard lock(mutex_);
        const auto name = names_.find(std::string(body, strnlen(body, size)));
        if (head.nodeid != FUSE_ROOT_ID || name == names_.end()) return reply(head, ENOENT);
        return reply_with(head, entry(name->second, nodes_.at(name->second)));
      }
      case FUSE_GETATTR:
      case FUSE_SETATTR: {
        const std::lock_guard lock(mutex_);
        const auto node = nodes_.find(head.nodeid);
        if (node == nodes_.end()) return reply(head, ENOENT);
        if (head.opcode == FUSE_SETATTR) {
          const auto in = argument<fuse_setattr_in>(body);
          if ((in.valid & FATTR_SIZE) != 0) node->second.data.resize(in.size);
        }
        fuse_attr_out out{};
        out.attr = attributes(node->first, node->second);
        return reply_with(head, out);
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        const std::lock_guard lock(mutex_);
        const auto node = nodes_.find(head.nodeid);
        if (node == nodes_.end()) return reply(head, ENOENT);
        ++node->second.handles;
        fuse_open_out out{};
        out.fh = head.nodeid;
        return reply_with(head, out);
      }
      case FUSE_CREATE: {
        const auto in = argument<fuse_create_in>(body);
        const char *name_at = body + sizeof in;
        const std::string name(name_at, strnlen(name_at, size - sizeof in));
        const std::lock_guard lock(mutex_);
        if (head.nodeid != FUSE_ROOT_ID) return reply(head, ENOENT);
        if (names_.contains(name)) return reply(head, EEXIST);
        const std::uint64_t id = next_node_++;
        Node &node = nodes_[id];
        node.handles = 1;
        names_[name] = id;
        counts_.created.push_back(name);
        struct {
          fuse_entry_out entry;
          fuse_open_out open;
        } out{};
        out.entry = entry(id, node);
        out.open.fh = id;
        return reply(head, 0, &out, sizeof out);
      }
      case FUSE_UNLINK: {
        const std::lock_guard lock(mutex_);
        const auto name = names_.find(std::string(body, strnlen(body, size)));
        if (head.nodeid != FUSE_ROOT_ID || name == names_.end()) return reply(head, ENOENT);
        const std::uint64_t id = name->second;
        names_.erase(name);
        nodes_.at(id).links = 0;
        drop_if_unused(id);
        return reply(head, 0);
      }
      case FUSE_READ: {
        const auto in = argument<fuse_read_in>(body);
        const std::lock_guard lock(mutex_);
        const auto node = nodes_.find(head.nodeid);
        if (node == nodes_.end()) return reply(head, EBADF);
        const std::string &data = node->second.data;
        const std::size_t from = std::min<std::size_t>(in.offset, data.size());
        const std::size_t count = std::min<std::size_t>(in.size, data.size() - from);
        return reply(head, 0, data.data() + from, count);
      }
      case FUSE_WRITE: {
        const auto in = argument<fuse_write_in>(body);
        if (sizeof in + in.size > size) return reply(head, EINVAL);
        {
          const std::lock_guard lock(mutex_);
          ++counts_.writes_begun;
        }
        hold();
        const std::lock_guard lock(mutex_);
        const auto node = nodes_.find(head.nodeid);
        if (node == nodes_.end()) return reply(head, EBADF);
        std::string &data = node->second.data;
        if (data.size() < in.offset + in.size) data.resize(in.offset + in.size);
        std::memcpy(data.data() + in.offset, body + sizeof in, in.size);
        ++counts_.writes_answered;
        counts_.bytes_written += in.size;
        fuse_write_out out{};
        out.size = in.size;
        return reply_with(head, out);
      }
      case FUSE_FSYNC:
        hold();
        return reply(head, 0);
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR: {
        const std::lock_guard lock(mutex_);
        const auto node = nodes_.find(head.nodeid);
        if (node != nodes_.end() && node->second.handles > 0) --node->second.handles;
        drop_if_unused(head.nodeid);
        return reply(head, 0);
      }
      case FUSE_READDIR: {
        const auto in = argument<fuse_read_in>(body);
        const std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::uint64_t>> entries{{".", FUSE_ROOT_ID}, {"..", FUSE_ROOT_ID}};
        for (const auto &[name, id] : names_) entries.emplace_back(name, id);
        std::vector<char> out;
        for (std::size_t index = in.offset; index < entries.size(); ++index) {
          const auto &[name, id] = entries[index];
          const std::size_t record = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
          if (out.size() + record > in.size) break;
          fuse_dirent dirent{};
          dirent.ino = id;
          dirent.off = index + 1;
          dirent.namelen = static_cast<std::uint32_t>(name.size());
          dirent.type = id == FUSE_ROOT_ID ? DT_DIR : DT_REG;
          const std::size_t at = out.size();
          out.resize(at + record, '\0');
          std::memcpy(out.data() + at, &dirent, FUSE_NAME_OFFSET);
          std::memcpy(out.data() + at + FUSE_NAME_OFFSET, name.data(), name.size());
        }
        return reply(head, 0, out.data(), out.size());
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.blocks = 1u << 20;  // 4 GiB, all of it free
        out.st.bfree = out.st.blocks;
        out.st.bavail = out.st.blocks;
        out.st.files = 1000;
        out.st.ffree = 1000;
        out.st.namelen = 255;
        return reply_with(head, out);
      }
      case FUSE_FLUSH:
      case FUSE_ACCESS:
      case FUSE_FSYNCDIR:
        return reply(head, 0);
      default:
        // Extended attributes, files without a name, locks and the rest: not
        // offered, which the kernel remembers for most of them.
        return reply(head, ENOSYS);
    }
  }

  const int fuse_;
  const std::chrono::milliseconds delay_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Node> nodes_;
  std::map<std::string, std::uint64_t> names_;
  std::uint64_t next_node_ = FUSE_ROOT_ID + 1;
  Seen counts_;
  std::thread server_;
};

}  // namespace zirtavo::testing
