/* The limit for a launcher run: the least a program must do for the same
 * result. It finds the zlib stream through the trailer, inflates it reading
 * 128000-byte chunks of the file, writes each file record into a fresh folder,
 * starts the command ("true", looked up on PATH, no shell) and waits for it,
 * then removes the files and the folder. No window, no progress, no checks
 * beyond what it needs; memory does not depend on the number of files.
 *
 * With --inode-order it deletes the files in the order of their inode
 * numbers, which the file system does faster than the listing's order, at
 * the price of holding every name at once (as rm -r does for large folders).
 *
 * usage: least_work LAUNCHER_FILE OUTDIR [--inode-order]
 */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier,readability-identifier-naming): the C library's switch
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

extern char** environ;

enum { kInputChunk = 128000, kOutput = 256000, kMagic = 0x4AD84E21 };

static unsigned char input[kInputChunk];
static unsigned char output[kOutput];

static int Fail(const char* what) {
  fprintf(stderr, "least_work: %s\n", what);
  return 1;
}

struct Entry {
  ino_t inode;
  char* name;
};

static int ByInode(const void* a, const void* b) {
  const ino_t x = ((const struct Entry*)a)->inode;
  const ino_t y = ((const struct Entry*)b)->inode;
  return x < y ? -1 : x > y;
}

static uint32_t Le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
  const int inodeOrder = argc == 4 && strcmp(argv[3], "--inode-order") == 0;
  if (argc != 3 && !inodeOrder) return Fail("usage: least_work LAUNCHER_FILE OUTDIR [--inode-order]");
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("cannot open the launcher file");
  const off_t end = lseek(in, -4, SEEK_END);
  unsigned char word[4];
  if (end < 0 || read(in, word, 4) != 4) return Fail("no trailer");
  const off_t start = (off_t)Le32(word);
  if (lseek(in, start, SEEK_SET) != start) return Fail("bad trailer");
  off_t left = end - start;

  if (mkdir(argv[2], 0700) != 0) return Fail("cannot create the folder");
  const int folder = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Fail("cannot open the folder");

  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return Fail("inflateInit");

  /* The record parser over the inflated bytes. */
  enum { kRecordMagic, kTemplate, kSize, kName, kContent, kDone } state = kRecordMagic;
  int header = 1;
  unsigned char field[4];
  unsigned fill = 0;
  uint32_t contentLeft = 0;
  char name[260];
  size_t nameLength = 0;
  int out = -1;

  while (state != kDone) {
    if (z.avail_in == 0) {
      if (left <= 0) return Fail("stream ends early");
      const size_t n = left < kInputChunk ? (size_t)left : kInputChunk;
      if (read(in, input, n) != (ssize_t)n) return Fail("read failed");
      left -= (off_t)n;
      z.next_in = input;
      z.avail_in = (uInt)n;
    }
    z.next_out = output;
    z.avail_out = kOutput;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail("damaged stream");
    const unsigned char* p = output;
    const unsigned char* const stop = output + (kOutput - z.avail_out);
    while (p < stop && state != kDone) {
      switch (state) {
        case kRecordMagic:
        case kSize:
          field[fill++] = *p++;
          if (fill == 4) {
            fill = 0;
            if (state == kRecordMagic) {
              if (Le32(field) != kMagic) return Fail("no record magic");
              state = header ? kTemplate : kSize;
            } else {
              contentLeft = Le32(field);
              state = contentLeft == 0 ? kDone : kName;
              nameLength = 0;
            }
          }
          break;
        case kTemplate:
          if (*p++ == 0) {
            header = 0;
            state = kRecordMagic;
          }
          break;
        case kName:
          if (*p != 0) {
            if (nameLength + 1 >= sizeof name) return Fail("name too long");
            name[nameLength++] = (char)*p++;
          } else {
            ++p;
            name[nameLength] = '\0';
            out = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0766);
            if (out < 0) return Fail("cannot create a file");
            state = kContent;
          }
          break;
        case kContent: {
          size_t n = (size_t)(stop - p);
          if (n > contentLeft) n = contentLeft;
          if (write(out, p, n) != (ssize_t)n) return Fail("write failed");
          p += n;
          contentLeft -= (uint32_t)n;
          if (contentLeft == 0) {
            close(out);
            out = -1;
            state = kRecordMagic;
          }
          break;
        }
        case kDone:
          break;
      }
    }
    if (rc == Z_STREAM_END && state != kDone) return Fail("stream ends before the records");
  }
  inflateEnd(&z);
  close(in);

  /* The command, and the wait for it. */
  char* command[] = {"true", NULL};
  pid_t child;
  if (posix_spawnp(&child, "true", NULL, NULL, command, environ) != 0) return Fail("cannot start true");
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Fail("cannot wait for true");
  }

  /* The files go, then the folder. */
  DIR* listing = fdopendir(dup(folder));
  if (listing == NULL) return Fail("cannot list the folder");
  const struct dirent* entry;
  struct Entry* entries = NULL;
  size_t count = 0, room = 0;
  while ((entry = readdir(listing)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (!inodeOrder) {
      if (unlinkat(folder, entry->d_name, 0) != 0) return Fail("cannot delete a file");
      continue;
    }
    if (count == room) {
      room = room ? 2 * room : 1024;
      entries = realloc(entries, room * sizeof *entries);
      if (entries == NULL) return Fail("out of memory");
    }
    entries[count].inode = entry->d_ino;
    entries[count].name = strdup(entry->d_name);
    if (entries[count++].name == NULL) return Fail("out of memory");
  }
  closedir(listing);
  qsort(entries, count, sizeof *entries, ByInode);
  for (size_t i = 0; i < count; ++i) {
    if (unlinkat(folder, entries[i].name, 0) != 0) return Fail("cannot delete a file");
    free(entries[i].name);
  }
  free(entries);
  close(folder);
  if (rmdir(argv[2]) != 0) return Fail("cannot remove the folder");
  return 0;
}
