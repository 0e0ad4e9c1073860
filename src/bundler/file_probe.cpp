#include "bundler/file_probe.h"

namespace bundler {

namespace {

class Disk : public FileProbe {
 public:
  FileStamp Stamp(const std::string& path, bool follow) override { return StampOf(path, follow); }
  std::optional<uint64_t> Digest(const std::string& path) override { return DigestOf(path); }
  int64_t NowNs() override { return WallClockNs(); }
};

}  // namespace

FileProbe& DiskProbe() {
  static Disk disk;
  return disk;
}

}  // namespace bundler
