// The write journal "write-in-progress" in the control folder of a cache
// root. While it exists the catalog may not describe what is on disk: a
// write or deletion started and its catalog update was not committed. Only
// its existence counts; its content is "cache-write-v1" and a line feed.
#pragma once

#include <filesystem>

namespace vell {

// ".kestrine-cache-control/write-in-progress", relative to the root.
std::filesystem::path CacheWriteJournalRelativePath();
std::filesystem::path CacheWriteJournalPath(const std::filesystem::path& root);

// Makes the control folder (never through a link) and replaces the journal
// atomically through the durable layer. True once it is in place.
bool WriteCacheWriteJournal(const std::filesystem::path& root);

// Something occupies the journal's name (a failed query counts as absent).
bool CacheWriteJournalExists(const std::filesystem::path& root);

// Removes the journal; true when one was removed.
bool RemoveCacheWriteJournal(const std::filesystem::path& root);

}  // namespace vell
