/*
 * Keeps a whole disk in one map from path to contents, with a second map from handle to path and
 * read or write position. Every transfer looks the path up again by handle, so an open handle
 * refers to a name, not to the bytes it had when opened. The public fault switches are consulted
 * at each call, so a test can flip one between two steps of a save. Refusals leave their reason in
 * lastError_, where LastOsError finds it.
 */
#include "settings/memory_file_api.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

bool MemoryFileApi::Held(const std::string& path) const {
  return std::any_of(open_.begin(), open_.end(),
                     [&](const auto& entry) { return entry.second.path == path; });
}

FileHandle MemoryFileApi::Add(const std::string& path) {
  // Numbers only go up and are not reused, so a closed handle fails its lookup instead of reaching
  // a file opened later.
  const FileHandle handle = next_++;
  open_[handle] = Open{path, 0};
  return handle;
}

FileHandle MemoryFileApi::OpenExisting(const std::string& path, FileError* error) {
  FileError result = FileError::kNone;
  if (files.count(path) == 0) {
    result = FileError::kNotFound;
  } else if (readOnly.count(path) != 0 || Held(path)) {
    result = FileError::kOther;
  }
  if (error) *error = result;
  if (result == FileError::kNotFound) return Fail(kNotFoundError);
  // Held is asked again only to choose the reason; a path both held and read-only is reported as
  // busy.
  if (result == FileError::kOther) return Fail(Held(path) ? kBusyError : kDeniedError);
  return Add(path);
}

FileHandle MemoryFileApi::CreateAlways(const std::string& path) {
  if (Held(path)) return Fail(kBusyError);
  if (readOnly.count(path) != 0) return Fail(kDeniedError);
  // creationFails stops new names only; an existing file can still be emptied and rewritten.
  if (files.count(path) == 0 && creationFails) return Fail(kDeniedError);
  files[path].clear();
  return Add(path);
}

bool MemoryFileApi::GetFileSize(FileHandle file, std::uint64_t* size) {
  const auto it = open_.find(file);
  if (it == open_.end()) return false;
  *size = files[it->second.path].size();
  return true;
}

bool MemoryFileApi::ReadFile(FileHandle file, void* buffer, std::size_t count, std::size_t* done) {
  *done = 0;
  const auto it = open_.find(file);
  if (it == open_.end()) return false;
  const std::string& data = files[it->second.path];
  const std::size_t start = std::min(it->second.pos, data.size());
  std::size_t n = std::min(count, data.size() - start);
  const bool fails = readFails.count(it->second.path) != 0;
  // With 10 bytes asked for and available, 5 are copied, the position moves to 5 and the call
  // still returns false.
  if (fails) n /= 2;
  if (n != 0) std::memcpy(buffer, data.data() + start, n);
  it->second.pos = start + n;
  *done = n;
  if (fails) {
    lastError_ = kIoError;
    return false;
  }
  return true;
}

bool MemoryFileApi::WriteFile(FileHandle file, const void* buffer, std::size_t count,
                              std::size_t* done) {
  *done = 0;
  const auto it = open_.find(file);
  if (it == open_.end()) return false;
  std::string& data = files[it->second.path];
  // The limit applies to each file's size, not to the disk as a whole. With writeLimit 10 and 8
  // bytes stored, a write of 5 stores 2 and succeeds; the next stores none and fails.
  const std::size_t room = writeLimit > data.size() ? writeLimit - data.size() : 0;
  const std::size_t n = std::min(count, room);
  data.replace(it->second.pos, n, static_cast<const char*>(buffer), n);
  it->second.pos += n;
  *done = n;
  if (n < count) lastError_ = kDiskFullError;
  // A partly done write reports success with a short count, as write(2) does.
  return n != 0 || count == 0;
}

bool MemoryFileApi::FlushFileBuffers(FileHandle file) {
  if (open_.count(file) != 0 && !flushFails) return true;
  lastError_ = kIoError;
  return false;
}

bool MemoryFileApi::CloseHandle(FileHandle file) {
  return open_.erase(file) != 0;
}

FileHandle MemoryFileApi::CreateTempBeside(const std::string& target, std::string* tempPath) {
  if (creationFails) return Fail(kDeniedError);
  std::string path;
  do {
    path = target + ".tmp" + std::to_string(++tempCounter_);
  } while (files.count(path) != 0);
  // Indexing creates the empty entry, so the name counts as taken from here on.
  files[path];
  *tempPath = path;
  return Add(path);
}

bool MemoryFileApi::RenameOver(const std::string& from, const std::string& to) {
  // Open handles on the destination are not checked, so a saver may keep the old file held while
  // it is replaced.
  if (replaceFails || files.count(from) == 0) {
    lastError_ = replaceFails ? kDeniedError : kNotFoundError;
    return false;
  }
  files[to] = std::move(files[from]);
  files.erase(from);
  return true;
}

bool MemoryFileApi::RemoveFile(const std::string& path) {
  return files.erase(path) != 0;
}

bool MemoryFileApi::CopyNewFile(const std::string& from, const std::string& to) {
  const OsError* refusal = files.count(from) == 0                  ? &kNotFoundError
                           : files.count(to) != 0 || creationFails ? &kDeniedError
                                                                   : nullptr;
  if (refusal) {
    lastError_ = *refusal;
    return false;
  }
  files[to] = files[from];
  return true;
}

FileHandle MemoryFileApi::Fail(const OsError& error) {
  lastError_ = error;
  return INVALID_FILE_HANDLE;
}

}  // namespace tolvane
