#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/answer.h"

namespace server {

// The folder being served; fixed when the server starts.
struct ServerConfiguration {
  std::string directory;
};

// The file a percent-decoded request path names, relative to the served
// folder: the path is cleaned as a rooted path first, so it never climbs
// above the folder; "/" names "index.html", and a path that comes to the
// folder itself is ".". Nothing is looked up on disk.
std::string RequestedFile(std::string_view request_path);

// RequestedFile below `directory`.
std::string ResolveFilePath(std::string_view directory, std::string_view request_path);

// Opens a regular file for reading. A folder fails with EISDIR and any other
// non-regular file (a FIFO, a device) with ENOENT, without blocking on it;
// the failure's errno is what ReadFailureAnswer takes.
base::Status OpenRegularFile(const std::string& path, base::UniqueFd* fd);

// OpenRegularFile for `relative` (a RequestedFile) inside `directory`, where
// symbolic links are followed only as far as they lead inside the folder.
// One placed in the output folder by hand that leads out of it, to
// /etc/passwd or a file of the project, at whatever step of the path, fails
// with EXDEV; a link that leads to a file inside is followed as any. The
// folder counts where its own path leads at the time of the call, so that a
// build putting a new folder in its place, or a changed link above it, is
// judged by what is there now.
base::Status OpenInsideFolder(const std::string& directory, const std::string& relative,
                              base::UniqueFd* fd);

// How much of a file an answer reads before it starts: files up to this size
// are answered from memory, exactly as read; larger ones send these first
// bytes and then stream the rest from the open file.
inline constexpr size_t kFirstPieceSize = 4096;

// The answer for a file that could not be read: 404 for a missing file, a
// folder or a file that is not served (EXDEV, see OpenInsideFolder), 403 for
// a permission failure, 500 for anything else. The body is a short status
// text that names no path.
Answer ReadFailureAnswer(int error);

// The request handler: logs "server: <method> <path>" (the path escaped for
// the log), opens the file anew (OpenInsideFolder) and answers with it, typed
// by kMimeTypes. A
// file larger than kFirstPieceSize comes back open, for the connection to
// stream: the answer announces the size the file has once its first piece is
// read, and never sends more than that.
Answer HandleRequest(const ServerConfiguration& config, std::string_view method,
                     std::string_view request_path);

}  // namespace server
