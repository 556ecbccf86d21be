/* unpack: the early-method members of a ZIP archive through libpelvoro,
 * written into a directory, each checked against its CRC-32, from several
 * threads at once. A walk over the local headers, as the archives of the
 * time are read; a sketch of a caller, not an extractor (no paths, dates or
 * questions).
 *   unpack ARCHIVE OUTDIR
 * Build: cc unpack.c $(pkg-config --cflags --libs pelvoro) -lpthread */
#include <pelvoro.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    char name[256];
    unsigned method, flags;
    uint32_t crc;
    const unsigned char* data;
    size_t compressed, uncompressed;
    int status; /* 0 written and sound, 1 otherwise */
} member;

static const char* outdir;

static unsigned u16(const unsigned char* p) {
    return (unsigned)p[0] | (unsigned)p[1] << 8;
}
static uint32_t u32(const unsigned char* p) {
    return (uint32_t)u16(p) | (uint32_t)u16(p + 2) << 16;
}

static void* unpack_member(void* argument) {
    member* m = argument;
    unsigned char* out = malloc(m->uncompressed + 1);
    size_t written = 0;
    int result = pelvoro_decompress(m->method, m->flags, m->data, m->compressed, out,
                                    m->uncompressed, &written);
    uint32_t crc = pelvoro_crc32(0, out, written);
    m->status = result != PELVORO_OK || crc != m->crc;
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", outdir, m->name);
    FILE* file = fopen(path, "wb");
    if (file == NULL || fwrite(out, 1, written, file) != written) m->status = 1;
    if (file != NULL) fclose(file);
    printf("%s: method %u, %zu bytes, %s\n", m->name, m->method, written,
           result != PELVORO_OK ? pelvoro_strerror(result)
           : crc == m->crc      ? "CRC ok"
                                : "bad CRC");
    free(out);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: unpack ARCHIVE OUTDIR   (libpelvoro %s)\n", pelvoro_version());
        return 2;
    }
    outdir = argv[2];
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 2;
    }
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* archive = malloc(size > 0 ? (size_t)size : 1);
    size_t have = fread(archive, 1, (size_t)size, file);
    fclose(file);

    member members[64];
    pthread_t threads[64];
    size_t count = 0, at = 0;
    while (at + 30 <= have && u32(archive + at) == 0x04034b50U && count < 64) {
        const unsigned char* h = archive + at;
        member* m = &members[count];
        m->flags = u16(h + 6);
        m->method = u16(h + 8);
        m->crc = u32(h + 14);
        m->compressed = u32(h + 18);
        m->uncompressed = u32(h + 22);
        size_t name_length = u16(h + 26);
        size_t start = at + 30 + name_length + u16(h + 28);
        if (start > have || m->compressed > have - start || name_length >= sizeof m->name) break;
        memcpy(m->name, h + 30, name_length);
        m->name[name_length] = '\0';
        m->data = archive + start;
        at = start + m->compressed;
        /* Plain names only: this sketch writes no directories. */
        if (strpbrk(m->name, "/\\:") != NULL || m->name[0] == '.' || m->name[0] == '\0') continue;
        pthread_create(&threads[count], NULL, unpack_member, m);
        ++count;
    }
    int status = 0;
    for (size_t i = 0; i < count; ++i) {
        pthread_join(threads[i], NULL);
        status |= members[i].status;
    }
    free(archive);
    return count == 0 ? 1 : status;
}
