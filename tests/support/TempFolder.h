#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes, also after a test took away its write permission.

#include <string>

class TTempFolder {
 public:
  explicit TTempFolder(const std::string& APrefix = "velmora-test");
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  // With a trailing separator.
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& AName) const { return FPath + AName; }

 private:
  std::string FPath;
};

// A test's literal path with "/" between its parts, in the platform's form.
std::string NativePath(std::string APath);
