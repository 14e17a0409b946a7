// Durability calls of the file layer. A full flush pushes a file's data and
// metadata to stable storage (fsync here: Linux fsync already waits for the
// device cache); a directory flush makes its entries durable.
#pragma once

namespace vell::platform {

// 0 on success, else -1 with errno set. Seam points: "full_sync",
// "sync_directory".
int FullSyncFile(int fd);
int SyncDirectory(int fd);

}  // namespace vell::platform
