// A full disk in miniature: the size of the files this process writes is capped for one scope.
#pragma once

#include <sys/resource.h>

// While it lives, no file this process writes grows beyond bytes; the signal that would end
// the process is ignored, so the write itself fails (EFBIG) as on a full disk.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

   private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};
