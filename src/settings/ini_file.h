// The settings file object: opens a file, reads it whole as one NUL-terminated text, hands
// that text out line by line, writes a whole new text, and closes the file. It knows nothing
// of sections or values.
//
// Saving (CreateAlways, WriteText, CloseFile) never touches the existing file until the new
// text is complete: CreateAlways opens a temporary file beside it, and CloseFile flushes the
// temporary file and renames it over the old one. A failed write, a failed flush or a save
// abandoned by the next CreateAlways leaves the old file as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_api.h"
#include "platform/message_box.h"

namespace tolvane {

class CINIFile {
 public:
  // Larger files are refused as if the memory could not be had: a settings file is a few
  // hundred bytes, and a huge one is not worth stalling the user-interface thread for.
  static constexpr std::uint64_t kMaxFileSize = 1u << 20;

  CINIFile(FileApi& files, MessageBoxApi& messages) : m_files(files), m_messages(messages) {}
  ~CINIFile();
  CINIFile(const CINIFile&) = delete;
  CINIFile& operator=(const CINIFile&) = delete;

  // Opens an existing file for reading and writing, exclusively. 1 opened, 0 failed
  // (missing, read-only, not writable, held by another instance). Call with no file open.
  int OpenExisting(const std::string& path);
  // Starts writing a new file for `path`, closing (and, for an unfinished save, abandoning)
  // a file still open. 0 when the file may not be replaced (read-only, held by another
  // instance, a folder in its place) or nothing can be created in its folder.
  int CreateAlways(const std::string& path);
  // The whole open file as a new NUL-terminated text owned by the caller, or null: with no
  // file open (silently), when the memory cannot be had or the file is larger than
  // kMaxFileSize ("Impossibile allocare la memoria necessaria!"), or when fewer bytes than
  // the file's size could be read ("Impossibile leggere il file!"). Sets m_nReadPos to 0.
  // ReadError() says why, for the status. A file that could not be read whole is never
  // replaced by this object: CreateAlways refuses its path, with ReadError() as the reason.
  std::unique_ptr<char[]> ReadAll();
  // Copies the next line of `text` into `line` (max + 1 bytes, the last always NUL): CR and
  // LF are stored as NUL, an LF ends the line, and at most `max` characters are stored.
  // Returns 1 when a line was stored, 0 at the end of the text (a last line without LF is
  // never returned). Never looks past the text's NUL.
  int ReadLine(const char* text, char* line, int max);
  // Writes the text (up to its NUL) whole. 0 for an empty text and for any failure, a
  // partial write included; a failed write dooms the save in progress.
  int WriteText(const char* text);
  // Closes the file. For a save, this is where the new file takes the old one's place:
  // non-zero only when it did. 0 with no file open.
  int CloseFile();
  // Why the last save failed (CreateAlways, WriteText or CloseFile returned 0): the system's
  // reason, for the status the user reads.
  const OsError& LastError() const { return m_lastError; }
  // Why the last ReadAll of an open file returned null (kind None when it read the file).
  const OsError& ReadError() const { return m_readError; }

  FileHandle m_hFile = INVALID_FILE_HANDLE;
  std::int32_t m_nReadPos = 0;

 private:
  void AbandonSave();
  std::unique_ptr<char[]> ReadWhole();

  FileApi& m_files;
  MessageBoxApi& m_messages;
  // The save in progress: the file it replaces (held open, so no other instance takes it
  // meanwhile; invalid when there was none), the temporary file's path and its state.
  bool m_bSaving = false;
  bool m_bWriteFailed = false;
  FileHandle m_hTarget = INVALID_FILE_HANDLE;
  std::string m_targetPath;
  std::string m_tempPath;
  OsError m_lastError;
  OsError m_readError;
  std::string m_openPath;        // the file OpenExisting opened last
  std::string m_unreadablePath;  // a file that could not be read whole: never saved over
};

}  // namespace tolvane
