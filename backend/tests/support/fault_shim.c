// Preloaded (LD_PRELOAD) into a process a test starts, to make the file
// system as unhelpful as the system calls allow:
// - every write to a regular file writes at most half of what it was given
//   (one byte at least), so each caller must loop;
// - every second read or write of a regular file fails with EINTR before it
//   runs, so each caller must retry.
// Two more faults, each only when its variable is set:
// - VELLARIS_SHIM_REPLACE=<path>: the first fsync or fdatasync of the file
//   <path> names first renames "<path>.outside" over <path>, as a program
//   that saves by rename would in the middle of the caller's write;
// - VELLARIS_SHIM_FAIL_FOLDER_SYNC=1: fsync of a folder fails with EIO.
// The counts go to the file VELLARIS_SHIM_REPORT names, when set, at exit.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef int (*sync_fn)(int);

static _Thread_local unsigned t_calls;  // per thread, so each retry gets through
static atomic_ulong g_short_writes;
static atomic_ulong g_interruptions;
static atomic_int g_replaced;

// The next definition of a function, resolved on its first call; copied
// byte for byte, since C has no cast from an object to a function pointer.
#define NEXT(real, name)                                                                           \
    do {                                                                                           \
        if ((real) == NULL) {                                                                      \
            void* symbol = dlsym(RTLD_NEXT, (name));                                               \
            if (symbol == NULL) {                                                                  \
                abort();                                                                           \
            }                                                                                      \
            memcpy(&(real), &symbol, sizeof symbol);                                               \
        }                                                                                          \
    } while (0)

static int is_regular(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether this call fails with EINTR instead of running.
static int interrupted(int fd) {
    if (!is_regular(fd) || t_calls++ % 2 != 0) {
        return 0;
    }
    atomic_fetch_add(&g_interruptions, 1);
    errno = EINTR;
    return 1;
}

static size_t shortened(int fd, size_t count) {
    if (count < 2 || !is_regular(fd)) {
        return count;
    }
    atomic_fetch_add(&g_short_writes, 1);
    return count / 2;
}

ssize_t write(int fd, const void* data, size_t count) {
    static write_fn real;
    NEXT(real, "write");
    if (interrupted(fd)) {
        return -1;
    }
    return real(fd, data, shortened(fd, count));
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    static pwrite_fn real;
    NEXT(real, "pwrite");
    if (interrupted(fd)) {
        return -1;
    }
    return real(fd, data, shortened(fd, count), offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
    static pwrite_fn real;
    NEXT(real, "pwrite64");
    if (interrupted(fd)) {
        return -1;
    }
    return real(fd, data, shortened(fd, count), offset);
}

ssize_t read(int fd, void* data, size_t count) {
    static read_fn real;
    NEXT(real, "read");
    if (interrupted(fd)) {
        return -1;
    }
    return real(fd, data, count);
}

ssize_t pread(int fd, void* data, size_t count, off_t offset) {
    static pread_fn real;
    NEXT(real, "pread");
    if (interrupted(fd)) {
        return -1;
    }
    return real(fd, data, count, offset);
}

ssize_t pread64(int fd, void* data, size_t count, off_t offset) {
    static pread_fn real;
    NEXT(real, "pread64");
    if (interrupted(fd)) {
        return -1;
    }
    return real(fd, data, count, offset);
}

// Renames "<path>.outside" over <path> once, when `fd` is the file <path>
// names: the caller's descriptor is left on a file no name leads to.
static void replace_once(int fd) {
    const char* path = getenv("VELLARIS_SHIM_REPLACE");
    if (path == NULL || atomic_load(&g_replaced) != 0) {
        return;
    }
    struct stat opened;
    struct stat named;
    if (fstat(fd, &opened) != 0 || stat(path, &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        return;
    }
    char outside[4096];
    if (snprintf(outside, sizeof outside, "%s.outside", path) >= (int)sizeof outside) {
        return;
    }
    if (rename(outside, path) == 0) {
        atomic_store(&g_replaced, 1);
    }
}

static int failed_folder_sync(int fd) {
    const char* fail = getenv("VELLARIS_SHIM_FAIL_FOLDER_SYNC");
    struct stat info;
    if (fail == NULL || strcmp(fail, "1") != 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return 0;
    }
    errno = EIO;
    return 1;
}

int fsync(int fd) {
    static sync_fn real;
    NEXT(real, "fsync");
    if (failed_folder_sync(fd)) {
        return -1;
    }
    replace_once(fd);
    return real(fd);
}

int fdatasync(int fd) {
    static sync_fn real;
    NEXT(real, "fdatasync");
    replace_once(fd);
    return real(fd);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("VELLARIS_SHIM_REPORT");
    if (path == NULL) {
        return;
    }
    FILE* out = fopen(path, "a");
    if (out == NULL) {
        return;
    }
    fprintf(out,
            "short writes %lu, interruptions %lu, replaced %d\n",
            atomic_load(&g_short_writes),
            atomic_load(&g_interruptions),
            atomic_load(&g_replaced));
    fclose(out);
}
