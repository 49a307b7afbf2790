// Replacing a file so that no reader ever sees half of it: the new content
// goes to a temporary file in the same folder, is flushed to the disk, and
// is renamed over the old one, which the kernel does in one step. A reader
// opens the old file or the new one, whole; after a failure the old one is
// there as it was and no temporary file is left. The folder is not flushed:
// after a crash its name holds the old file or the new one, whole, which is
// all a reader of a file rewritten every minute needs. Made for files other
// programs read on their own schedule, such as node_exporter's textfile
// collector, which reads *.prom files whenever Prometheus scrapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pendrake {

struct FileWriteFailure {
  int error = 0;     // the errno of the call that failed; 0 for "target"
  const char* step;  // which: "target", "create", "write", "sync", "close" or "rename"
  // For "target": what `path` is instead of a regular file ("a directory").
  const char* found = nullptr;
};

// Writes `content` to `path` as described above. The temporary file is
// ".<name>.<pid>.<n>.tmp" beside it (a name no *.prom glob matches) and the
// new file has the mode 0666 less the process's umask, as any new file.
// Only a regular file is replaced: a `path` that is something else (a
// device such as /dev/null, a symbolic link, a folder, a pipe) is left as it
// is and refused as "target", since replacing it would break what it
// stands for.
// Temporary files of `path` that a writer left when it was killed between
// write and rename (the same pattern, owned by this user, older than
// `stale_after_seconds`) are removed first.
std::optional<FileWriteFailure> WriteFileAtomically(const std::string& path,
                                                    std::string_view content,
                                                    int stale_after_seconds = 3600);

// "cannot write /var/lib/x.prom: No such file or directory (create)";
// "cannot write /dev/null: a character device, not a regular file; left as it is".
std::string FileWriteFailureText(const std::string& path, const FileWriteFailure& failure);

}  // namespace pendrake
