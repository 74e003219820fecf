#include "settings/ini_file.h"

#include <cstring>
#include <new>

namespace tolvane {

namespace {
constexpr const char* kNoMemory = "Impossibile allocare la memoria necessaria!";
constexpr const char* kCannotRead = "Impossibile leggere il file!";
}  // namespace

CINIFile::~CINIFile() {
  if (m_hFile == INVALID_FILE_HANDLE) return;
  if (m_bSaving) {
    AbandonSave();
  } else {
    m_files.CloseHandle(m_hFile);
    m_hFile = INVALID_FILE_HANDLE;
  }
}

int CINIFile::OpenExisting(const std::string& path) {
  // Opening over an open file would lose its handle and keep it locked for good.
  if (m_hFile != INVALID_FILE_HANDLE) return 0;
  m_hFile = m_files.OpenExisting(path, nullptr);
  if (m_hFile == INVALID_FILE_HANDLE) return 0;
  m_openPath = path;
  return 1;
}

int CINIFile::CreateAlways(const std::string& path) {
  if (m_hFile != INVALID_FILE_HANDLE) {
    if (m_bSaving) {
      AbandonSave();
    } else {
      m_files.CloseHandle(m_hFile);
      m_hFile = INVALID_FILE_HANDLE;
    }
  }
  // Holding the old file open checks what creating it anew would have checked (read-only,
  // held by another instance, a folder in its place) and keeps others out until it is
  // replaced.
  m_lastError = {};
  // A file that is there but could not be read whole may be the user's only copy of their
  // settings: it is left as it is for as long as this object lives.
  if (!m_unreadablePath.empty() && path == m_unreadablePath) {
    m_lastError = m_readError;
    return 0;
  }
  if (path.empty()) {
    m_lastError = {OsErrorKind::NotFound, 0, "there is no folder for the settings"};
    return 0;
  }
  FileError error = FileError::kNone;
  FileHandle target = m_files.OpenExisting(path, &error);
  if (target == INVALID_FILE_HANDLE && error != FileError::kNotFound) {
    m_lastError = m_files.LastOsError();
    return 0;
  }
  std::string tempPath;
  FileHandle temp = m_files.CreateTempBeside(path, &tempPath);
  if (temp == INVALID_FILE_HANDLE) {
    m_lastError = m_files.LastOsError();
    if (target == INVALID_FILE_HANDLE) return 0;
    m_files.CloseHandle(target);
    // A writable file in a folder that takes no new file (a shared install folder, say):
    // rewriting it in place is the only save there is. Anywhere else the failure stands,
    // since an in-place write cut short would leave a cut file.
    const auto cut = path.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    if (m_files.IsFolderWritable(folder)) return 0;
    m_hFile = m_files.CreateAlways(path);
    if (m_hFile == INVALID_FILE_HANDLE) {
      m_lastError = m_files.LastOsError();
      return 0;
    }
    m_lastError = {};
    return 1;
  }
  m_hFile = temp;
  m_hTarget = target;
  m_targetPath = path;
  m_tempPath = std::move(tempPath);
  m_bSaving = true;
  m_bWriteFailed = false;
  return 1;
}

std::unique_ptr<char[]> CINIFile::ReadAll() {
  std::unique_ptr<char[]> text = ReadWhole();
  if (!text && m_readError.kind != OsErrorKind::None) m_unreadablePath = m_openPath;
  return text;
}

std::unique_ptr<char[]> CINIFile::ReadWhole() {
  m_readError = {};
  if (m_hFile == INVALID_FILE_HANDLE) return nullptr;
  std::uint64_t size = 0;
  if (!m_files.GetFileSize(m_hFile, &size)) {
    m_readError = m_files.LastOsError();
    m_messages.AfxMessageBox(kCannotRead);
    return nullptr;
  }
  if (size > kMaxFileSize) {
    m_readError = {OsErrorKind::Other, 0,
                   "it holds " + std::to_string(size) + " bytes, more than the " +
                       std::to_string(kMaxFileSize) + " a settings file may have"};
    m_messages.AfxMessageBox(kNoMemory);
    return nullptr;
  }
  const std::size_t length = static_cast<std::size_t>(size);
  std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
  if (!text) {
    m_readError = {OsErrorKind::Other, 0, "there is not enough memory to read it"};
    m_messages.AfxMessageBox(kNoMemory);
    return nullptr;
  }
  m_nReadPos = 0;
  std::size_t done = 0;
  // The call's own result is not looked at: the count read decides.
  const bool readOk = m_files.ReadFile(m_hFile, text.get(), length, &done);
  if (done < length) {
    m_readError = readOk ? OsError{OsErrorKind::Other, 0,
                                   "only " + std::to_string(done) + " of its " +
                                       std::to_string(length) + " bytes could be read"}
                         : m_files.LastOsError();
    if (m_readError.text.empty()) m_readError.text = "a read error";
    m_messages.AfxMessageBox(kCannotRead);
    return nullptr;
  }
  text[length] = '\0';
  return text;
}

int CINIFile::ReadLine(const char* text, char* line, int max) {
  int stored = 0;
  for (;;) {
    const char c = text[m_nReadPos];
    if (c == '\0') return 0;
    ++m_nReadPos;
    line[stored++] = (c == '\r' || c == '\n') ? '\0' : c;
    if (c == '\n') return 1;
    if (stored >= max) return 1;
  }
}

int CINIFile::WriteText(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length == 0 || m_hFile == INVALID_FILE_HANDLE) return 0;
  std::size_t done = 0;
  const bool ok = m_files.WriteFile(m_hFile, text, length, &done) && done == length;
  if (!ok) {
    m_bWriteFailed = true;
    m_lastError = m_files.LastOsError();
  }
  return ok ? 1 : 0;
}

int CINIFile::CloseFile() {
  if (m_hFile == INVALID_FILE_HANDLE) return 0;
  if (!m_bSaving) {
    const bool closed = m_files.CloseHandle(m_hFile);
    m_hFile = INVALID_FILE_HANDLE;
    return closed ? 1 : 0;
  }
  bool ok = !m_bWriteFailed && m_files.FlushFileBuffers(m_hFile);
  if (!ok && !m_bWriteFailed) m_lastError = m_files.LastOsError();
  if (!m_files.CloseHandle(m_hFile) && ok) {
    m_lastError = m_files.LastOsError();
    ok = false;
  }
  m_hFile = INVALID_FILE_HANDLE;
  if (ok && !m_files.RenameOver(m_tempPath, m_targetPath)) {
    m_lastError = m_files.LastOsError();
    ok = false;
  }
  if (!ok) m_files.RemoveFile(m_tempPath);
  if (m_hTarget != INVALID_FILE_HANDLE) m_files.CloseHandle(m_hTarget);
  m_hTarget = INVALID_FILE_HANDLE;
  m_bSaving = false;
  return ok ? 1 : 0;
}

void CINIFile::AbandonSave() {
  m_files.CloseHandle(m_hFile);
  m_hFile = INVALID_FILE_HANDLE;
  m_files.RemoveFile(m_tempPath);
  if (m_hTarget != INVALID_FILE_HANDLE) m_files.CloseHandle(m_hTarget);
  m_hTarget = INVALID_FILE_HANDLE;
  m_bSaving = false;
}

}  // namespace tolvane
