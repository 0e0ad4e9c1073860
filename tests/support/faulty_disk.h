#pragma once

// A disk for in-process tests of a build that fails, on demand, the writes
// of one kind to paths that hold a given text, as a full disk would.
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "bundler/disk.h"

namespace testsupport {

class FaultyDisk : public bundler::Disk {
 public:
  // The operation that fails ("write", "copy", "mkdir", "link", "rename",
  // "exchange", "remove", "sync"), and the text its path must hold; an
  // empty `op` fails nothing.
  std::string op;
  std::string path_holds;
  // A second operation that fails on the same paths.
  std::string also;
  int error = ENOSPC;

  base::Status WriteFile(const std::string& path, std::string_view data, unsigned mode) override {
    if (Fails("write", path)) return Failed("open", path);
    return Disk::WriteFile(path, data, mode);
  }
  base::Status CopyFile(int from_fd, const std::string& to, unsigned mode,
                        base::Status* read) override {
    *read = base::OkStatus();
    if (Fails("copy", to)) return Failed("write", to);
    return Disk::CopyFile(from_fd, to, mode, read);
  }
  base::Status MakeFolder(const std::string& path) override {
    if (Fails("mkdir", path)) return Failed("mkdir", path);
    return Disk::MakeFolder(path);
  }
  base::Status MakeFolders(const std::string& path) override {
    if (Fails("mkdir", path)) return Failed("mkdir", path);
    return Disk::MakeFolders(path);
  }
  base::Status Link(const std::string& from, const std::string& to) override {
    if (Fails("link", to)) return Failed("link", to);
    return Disk::Link(from, to);
  }
  base::Status Rename(const std::string& from, const std::string& to) override {
    if (Fails("rename", from)) return Failed("rename", from);
    return Disk::Rename(from, to);
  }
  base::Status Exchange(const std::string& a, const std::string& b) override {
    if (Fails("exchange", a)) return Failed("rename", a);
    return Disk::Exchange(a, b);
  }
  base::Status RemoveFile(const std::string& path) override {
    if (Fails("remove", path)) return Failed("remove", path);
    return Disk::RemoveFile(path);
  }
  base::Status RemoveTree(const std::string& path) override {
    if (Fails("remove", path)) return Failed("remove", path);
    return Disk::RemoveTree(path);
  }
  base::Status Sync(int folder_fd, const std::string& name) override {
    if (Fails("sync", name)) return Failed("sync", name);
    return Disk::Sync(folder_fd, name);
  }

  // Every operation asked for, as "<op> <path>".
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  bool Fails(std::string_view kind, const std::string& path) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(kind) + " " + path);
    return (kind == op || (!also.empty() && kind == also)) &&
           path.find(path_holds) != std::string::npos;
  }
  base::Status Failed(std::string_view operation, const std::string& path) const {
    return base::Status::PathError(operation, path, error);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
