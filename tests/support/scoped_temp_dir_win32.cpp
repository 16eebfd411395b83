#include "tests/support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "tests/win32/wine_host.h"

namespace {

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(path.c_str());
}

// A new folder in the parent, named after this process and a count, by its long name.
std::string MakeTestFolder(const std::string& parent) {
  static int counter = 0;
  std::string candidate;
  for (int attempt = 0; attempt < 100; ++attempt) {
    candidate = parent + "\\velmora-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) break;
  }
  char full[MAX_PATH + 1] = "";
  GetLongPathNameA(candidate.c_str(), full, sizeof full);
  std::string path = full[0] != '\0' ? full : candidate;
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// Creates the folders on the way to the path.
void MakeParentFolders(const std::string& path) {
  for (std::size_t at = path.find_first_of("\\/", 3); at != std::string::npos;
       at = path.find_first_of("\\/", at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  char base[MAX_PATH + 1] = "";
  GetTempPathA(sizeof base, base);
  std::string parent = base;
  if (!parent.empty() && parent.back() == '\\') parent.pop_back();
  path_ = MakeTestFolder(parent);
}

ScopedTempDir::ScopedTempDir(const std::string& parent) : path_(MakeTestFolder(parent)) {}

ScopedTempDir::~ScopedTempDir() {
  RemoveTree(path_);
  // Under Wine, what the system's calls cannot name (names made on the Unix side, paths past
  // the path limit) goes from the Unix side.
  if (GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const std::string unix_path = UnixPath(path_);
    if (!unix_path.empty()) RunUnixShell("rm -rf -- " + ShellWord(unix_path));
  }
}

std::string ScopedTempDir::Join(const std::string& name) const {
  std::string native = name;
  std::replace(native.begin(), native.end(), '/', '\\');
  return path_ + "\\" + native;
}

HANDLE CreateForWriting(const std::string& path) {
  MakeParentFolders(path);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot create " << path << ": error " << GetLastError();
  }
  return file;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateForWriting(path);
  if (file == INVALID_HANDLE_VALUE) return;
  const bool ok = WriteAll(file, bytes);
  CloseHandle(file);
  if (!ok) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  return ReadAndClose(file);
}

std::string ReadAndClose(HANDLE file) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveEntry(const std::string& path) {
  return DeleteFileA(path.c_str()) || RemoveDirectoryA(path.c_str());
}

bool MakeFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr); }

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFileLink(const std::string& target, const std::string& link) {
  // Looked up when it is called: not every version of the system has it.
  typedef BOOLEAN(WINAPI * CreateLink)(LPCSTR, LPCSTR, DWORD);
  const CreateLink create_link = reinterpret_cast<CreateLink>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
  return create_link != nullptr && create_link(link.c_str(), target.c_str(), 0);
}

std::vector<std::string> EntryNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  std::sort(names.begin(), names.end());
  return names;
}
