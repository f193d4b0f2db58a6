// A fresh temporary directory that a test works in; removed with everything in it at the end.
#pragma once

#include <string>

class TempDir {
   public:
    // Creates the directory; with enter, also makes it the working directory until destroyed.
    explicit TempDir(bool enter = true);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
    std::string old_cwd_;
};

// Whole contents of a file ("" when missing), and writing one.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
