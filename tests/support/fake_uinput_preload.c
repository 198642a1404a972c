/*
 * Stands in for the kernel's /dev/uinput inside a program started with
 * LD_PRELOAD=<this library> ZEL_FAKE_UINPUT_LOG=<file>: opening "/dev/uinput"
 * gives a descriptor of the null device, and every ioctl, write and close on
 * such a descriptor is answered as the kernel would and written to the log,
 * one line each:
 *   <fd> open
 *   <fd> setup <device name>
 *   <fd> create | destroy | close
 *   <fd> event <type> <code> <value>       (one per input_event written)
 * Every other call goes to the C library. For end-to-end tests of the real
 * engine on machines whose kernel has no uinput. C, so the library needs
 * nothing but the C library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 1024

static char tracked[MAX_FDS];
static int logFd = -1;

static int (*next_open)(const char*, int, ...);
static int (*next_ioctl)(int, unsigned long, ...);
static ssize_t (*next_write)(int, const void*, size_t);
static int (*next_close)(int);

static void resolve(void) {
    if (!next_open) next_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    if (!next_ioctl) next_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (!next_write) next_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (!next_close) next_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
}

static void log_line(const char* line) {
    if (logFd < 0) {
        const char* path = getenv("ZEL_FAKE_UINPUT_LOG");
        if (!path) return;
        logFd = next_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) return;
    }
    next_write(logFd, line, strlen(line));
}

static int is_tracked(int fd) {
    return fd >= 0 && fd < MAX_FDS && tracked[fd];
}

static int fake_open(void) {
    const int fd = next_open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || fd >= MAX_FDS) return fd;
    tracked[fd] = 1;
    char line[64];
    snprintf(line, sizeof line, "%d open\n", fd);
    log_line(line);
    return fd;
}

static int open_any(const char* path, int flags, mode_t mode) {
    resolve();
    if (path && strcmp(path, "/dev/uinput") == 0) return fake_open();
    return next_open(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return open_any(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return open_any(path, flags, mode);
}

int __open_2(const char* path, int flags) {
    return open_any(path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return open_any(path, flags, 0);
}

int ioctl(int fd, unsigned long request, ...) {
    resolve();
    va_list ap;
    va_start(ap, request);
    void* argument = va_arg(ap, void*);
    va_end(ap);
    if (!is_tracked(fd)) return next_ioctl(fd, request, argument);
    char line[160];
    line[0] = 0;
    if (request == UI_DEV_SETUP) {
        const struct uinput_setup* setup = (const struct uinput_setup*)argument;
        snprintf(line, sizeof line, "%d setup %.79s\n", fd, setup->name);
    } else if (request == UI_DEV_CREATE) {
        snprintf(line, sizeof line, "%d create\n", fd);
    } else if (request == UI_DEV_DESTROY) {
        snprintf(line, sizeof line, "%d destroy\n", fd);
    }
    if (line[0]) log_line(line);
    return 0;
}

ssize_t write(int fd, const void* data, size_t size) {
    resolve();
    if (!is_tracked(fd)) return next_write(fd, data, size);
    const struct input_event* events = (const struct input_event*)data;
    for (size_t i = 0; i < size / sizeof(struct input_event); ++i) {
        char line[96];
        snprintf(line, sizeof line, "%d event %u %u %d\n", fd, (unsigned)events[i].type,
                 (unsigned)events[i].code, (int)events[i].value);
        log_line(line);
    }
    return (ssize_t)size;
}

int close(int fd) {
    resolve();
    if (is_tracked(fd)) {
        tracked[fd] = 0;
        char line[64];
        snprintf(line, sizeof line, "%d close\n", fd);
        log_line(line);
    }
    return next_close(fd);
}
