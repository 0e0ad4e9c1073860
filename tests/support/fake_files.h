#pragma once

// What a build reads of the file system without bundling (stamps, listings,
// digests, settings files) and the clock their times are compared with, for
// in-process tests: a file system the test fills in, and the disk seen from
// a clock the test sets.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "bundler/file_probe.h"
#include "bundler/file_stamp.h"

namespace testsupport {

inline constexpr int64_t kSecondNs = 1'000'000'000;
inline constexpr int64_t kMillisecondNs = 1'000'000;

// Files and folders a test sets, on a clock it sets: a path it never set
// does not exist, a folder with no listing can't be listed, a file with no
// digest or text can't be read.
class FakeFiles : public bundler::FileProbe {
 public:
  std::map<std::string, bundler::FileStamp> stamps;
  std::map<std::string, base::ContentDigest> digests;
  std::map<std::string, std::vector<bundler::FolderEntry>> listings;
  std::map<std::string, std::string> texts;  // what Read gives
  int64_t now = 1000 * kSecondNs;
  // Called with the path once a digest, a listing or a read of it was
  // taken: a test changes the file there, as a save landing while the build
  // reads it would.
  std::function<void(const std::string& path)> after_read;
  // What was asked for, in order.
  std::vector<std::string> listed;
  std::vector<std::string> digested;

  bundler::FileStamp Stamp(const std::string& path, bool) override {
    const auto it = stamps.find(path);
    return it == stamps.end() ? bundler::FileStamp{} : it->second;
  }
  std::optional<base::ContentDigest> Digest(const std::string& path) override {
    digested.push_back(path);
    std::optional<base::ContentDigest> digest;
    if (const auto it = digests.find(path); it != digests.end()) digest = it->second;
    AfterRead(path, digest.has_value());
    return digest;
  }
  std::optional<std::vector<bundler::FolderEntry>> List(const std::string& folder) override {
    listed.push_back(folder);
    std::optional<std::vector<bundler::FolderEntry>> entries;
    if (const auto it = listings.find(folder); it != listings.end()) entries = it->second;
    // Also for a folder that is not there: one may come while it is looked for.
    if (after_read) after_read(folder);
    return entries;
  }
  std::optional<std::string> Read(const std::string& path) override {
    std::optional<std::string> text;
    if (const auto it = texts.find(path); it != texts.end()) text = it->second;
    AfterRead(path, text.has_value());
    return text;
  }
  int64_t NowNs() override { return now; }

  // A stamp last changed at `changed_ns` (modified then too).
  bundler::FileStamp StampAt(int64_t changed_ns, uint32_t mode = S_IFREG | 0644,
                             int64_t size = 10) {
    return bundler::FileStamp{true, 1, next_inode_++, mode, size, changed_ns, changed_ns};
  }
  // A regular file with these bytes, last changed at `changed_ns`.
  void PutFile(const std::string& path, int64_t changed_ns, const std::string& text = "") {
    stamps[path] = StampAt(changed_ns, S_IFREG | 0644, static_cast<int64_t>(text.size()));
    digests[path] = base::DigestOfBytes(text);
    texts[path] = text;
  }
  // A folder with these entries, last changed at `changed_ns`.
  void PutFolder(const std::string& path, std::vector<bundler::FolderEntry> entries,
                 int64_t changed_ns) {
    Sort(entries);
    listings[path] = std::move(entries);
    stamps[path] = StampAt(changed_ns, S_IFDIR | 0755, 4096);
  }
  // Adds an entry to a folder's listing, or changes it; the folder's stamp
  // moves to `changed_ns`.
  void Put(const std::string& folder, bundler::FolderEntry entry, int64_t changed_ns) {
    std::vector<bundler::FolderEntry>& entries = listings[folder];
    std::erase_if(entries, [&](const bundler::FolderEntry& e) { return e.name == entry.name; });
    entries.push_back(std::move(entry));
    Sort(entries);
    stamps[folder].changed_ns = stamps[folder].modified_ns = changed_ns;
  }

 private:
  static void Sort(std::vector<bundler::FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const bundler::FolderEntry& a, const bundler::FolderEntry& b) {
                return a.name < b.name;
              });
  }
  void AfterRead(const std::string& path, bool found) {
    if (found && after_read) after_read(path);
  }

  uint64_t next_inode_ = 1;
};

inline bundler::FolderEntry Entry(std::string name,
                                  bundler::EntryKind kind = bundler::EntryKind::kFile,
                                  std::string target = "") {
  return bundler::FolderEntry{std::move(name), kind, std::move(target)};
}

// The disk, seen from a clock `ahead_ns` past the wall clock (ten seconds:
// every file written so far has settled), or stopped at `at_ns` once that
// is set. Keeps the folders it listed.
class LaterClock : public bundler::FileProbe {
 public:
  int64_t ahead_ns = 10 * kSecondNs;
  std::optional<int64_t> at_ns;

  bundler::FileStamp Stamp(const std::string& path, bool follow) override {
    return disk_.Stamp(path, follow);
  }
  std::optional<base::ContentDigest> Digest(const std::string& path) override {
    return disk_.Digest(path);
  }
  std::optional<std::vector<bundler::FolderEntry>> List(const std::string& folder) override {
    {
      std::lock_guard lock(mutex_);
      listed_.push_back(folder);
    }
    return disk_.List(folder);
  }
  std::optional<std::string> Read(const std::string& path) override { return disk_.Read(path); }
  int64_t NowNs() override { return at_ns ? *at_ns : disk_.NowNs() + ahead_ns; }

  // The folders listed since the last call.
  std::vector<std::string> TakeListed() {
    std::lock_guard lock(mutex_);
    return std::exchange(listed_, {});
  }

 private:
  bundler::FileProbe& disk_ = bundler::DiskProbe();
  std::mutex mutex_;
  std::vector<std::string> listed_;
};

}  // namespace testsupport
