/* The library through pelvoro.h alone, as a C caller uses it: every method
 * on the writer's and the real corpus' entries, damaged and random data
 * against what the pelvoro program writes for the same entry, sizes below and
 * above the data, the streaming form, and eight threads at once.
 *   library_test PROGRAM WORKDIR CORPUS_DIR ARCHIVE...
 * PROGRAM is the pelvoro program, WORKDIR a scratch directory, CORPUS_DIR
 * the real-archive corpus (skipped when it has no MANIFEST.tsv), and each
 * ARCHIVE one of the writer's, whose every entry must decode exactly. */
#include <pelvoro.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int passed;
static int failed;

static void check(int condition, const char* format, ...) {
    if (condition) {
        ++passed;
        return;
    }
    ++failed;
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "FAILED: ");
    vfprintf(stderr, format, arguments);
    fprintf(stderr, "\n");
    va_end(arguments);
}

/* ---- files and archives ---- */

typedef struct {
    unsigned char* bytes;
    size_t size;
} buffer;

static buffer read_file(const char* path) {
    buffer b = {NULL, 0};
    FILE* file = fopen(path, "rb");
    if (file == NULL) return b;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    b.bytes = malloc(size > 0 ? (size_t)size : 1);
    b.size = fread(b.bytes, 1, (size_t)size, file);
    fclose(file);
    return b;
}

static unsigned word(const unsigned char* p) {
    return (unsigned)p[0] | (unsigned)p[1] << 8;
}
static uint32_t dword(const unsigned char* p) {
    return (uint32_t)word(p) | (uint32_t)word(p + 2) << 16;
}

/* An entry of an archive, as its local header describes it. */
typedef struct {
    char name[128];
    unsigned method;
    unsigned flags;
    uint32_t crc;
    const unsigned char* data;
    size_t compressed;
    size_t uncompressed;
} entry;

/* The entries of methods 0 to 6 whose data the file holds whole, read front
 * to back from the local headers, without encrypted or descriptor entries. */
static size_t entries_of(const buffer* archive, entry* into, size_t room) {
    size_t count = 0;
    size_t at = 0;
    while (at + 30 <= archive->size && count < room) {
        const unsigned char* h = archive->bytes + at;
        if (dword(h) != 0x04034b50U) break;
        entry e;
        memset(&e, 0, sizeof e);
        e.flags = word(h + 6);
        e.method = word(h + 8);
        e.crc = dword(h + 14);
        e.compressed = dword(h + 18);
        e.uncompressed = dword(h + 22);
        size_t name_length = word(h + 26);
        size_t start = at + 30 + name_length + word(h + 28);
        if (start > archive->size || e.compressed > archive->size - start) break;
        size_t copied = name_length < sizeof e.name - 1 ? name_length : sizeof e.name - 1;
        memcpy(e.name, h + 30, copied);
        e.data = archive->bytes + start;
        at = start + e.compressed;
        if (e.method > 6 || (e.flags & 9U) != 0) continue;
        into[count++] = e;
    }
    return count;
}

/* ---- what the program writes ---- */

static const char* program;
static const char* workdir;

static void put16(FILE* f, unsigned v) {
    fputc((int)(v & 0xFF), f);
    fputc((int)(v >> 8 & 0xFF), f);
}
static void put32(FILE* f, uint32_t v) {
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

/* Runs the program on an archive of one entry ENTRY with these fields and
 * data, and answers the bytes of the file it wrote (size 0 when none). */
static buffer program_output(unsigned method, unsigned flags, const void* data, size_t size,
                             size_t uncompressed) {
    char path[1024];
    snprintf(path, sizeof path, "%s/case.zip", workdir);
    FILE* zip = fopen(path, "wb");
    put32(zip, 0x04034b50U);
    put16(zip, 10);
    /* The program decodes no encrypted entry (bit 0); the library reads the
     * same bits as plain data, as the program does with the bit clear. */
    put16(zip, flags & ~1U);
    put16(zip, method);
    put16(zip, 0);
    put16(zip, 0x21);
    put32(zip, 0);
    put32(zip, (uint32_t)size);
    put32(zip, (uint32_t)uncompressed);
    put16(zip, 5);
    put16(zip, 0);
    fwrite("ENTRY", 1, 5, zip);
    if (size > 0) fwrite(data, 1, size, zip);
    fclose(zip);
    char command[3072];
    snprintf(command, sizeof command,
             "rm -rf '%s/out' && mkdir '%s/out' && cd '%s/out' && '%s' ! ../case.zip "
             "</dev/null >/dev/null 2>&1",
             workdir, workdir, workdir, program);
    /* Its exit status is the program's own business here: only its file counts. */
    if (system(command) == -1) check(0, "could not run %s", program);
    snprintf(path, sizeof path, "%s/out/ENTRY", workdir);
    return read_file(path);
}

/* The library's bytes for the same entry must be the program's. */
static void same_as_program(const char* what, unsigned method, unsigned flags,
                            const unsigned char* data, size_t size, size_t uncompressed) {
    unsigned char* out = malloc(uncompressed + 1);
    size_t written = (size_t)-1;
    int result = pelvoro_decompress(method, flags, data, size, out, uncompressed, &written);
    buffer expected = program_output(method, flags, data, size, uncompressed);
    /* The program is not bound by the size: the library stops there. */
    size_t compared = expected.size < uncompressed ? expected.size : uncompressed;
    check(written == compared, "%s: method %u wrote %zu bytes, the program %zu (result %d)", what,
          method, written, expected.size, result);
    check(written > compared || memcmp(out, expected.bytes, written) == 0,
          "%s: method %u: bytes differ from the program's", what, method);
    check(result <= 0 && result >= PELVORO_ERROR_WRITE_FAILED, "%s: result %d", what, result);
    check((result == PELVORO_ERROR_OUTPUT_FULL) == (expected.size > uncompressed),
          "%s: method %u: result %d, the program wrote %zu of %zu", what, method, result,
          expected.size, uncompressed);
    free(expected.bytes);
    free(out);
}

/* ---- the streaming form ---- */

typedef struct {
    const unsigned char* data;
    size_t size;
    size_t taken;
    size_t asked_beyond; /* bytes asked for past the data's size */
    unsigned step;
} stream_input;

static long stream_read(void* context, void* into, size_t size) {
    stream_input* in = context;
    /* Short answers of varying length, as a pipe may give them. */
    size_t count = 1 + in->step++ % 7;
    if (count > size) count = size;
    if (in->taken + size > in->size) in->asked_beyond += in->taken + size - in->size;
    if (count > in->size - in->taken) count = in->size - in->taken;
    memcpy(into, in->data + in->taken, count);
    in->taken += count;
    return (long)count;
}

typedef struct {
    unsigned char* bytes;
    size_t size;
    size_t room;
    size_t fail_after; /* the write that passes this count fails */
} stream_output;

static int stream_write(void* context, const void* data, size_t size) {
    stream_output* out = context;
    if (out->size + size > out->fail_after) return 1;
    if (out->size + size > out->room) return 2;
    memcpy(out->bytes + out->size, data, size);
    out->size += size;
    return 0;
}

static long failing_read(void* context, void* into, size_t size) {
    (void)context;
    (void)into;
    (void)size;
    return -1;
}

/* ---- the cases ---- */

static void basics(void) {
    check(strcmp(pelvoro_version(), "1.0") == 0, "version %s", pelvoro_version());
    /* Every code has its own text, and an unknown code a text too. */
    for (int a = 0; a >= PELVORO_ERROR_WRITE_FAILED; --a) {
        check(pelvoro_strerror(a) != NULL && strlen(pelvoro_strerror(a)) > 0, "text of %d", a);
        for (int b = a - 1; b >= PELVORO_ERROR_WRITE_FAILED; --b)
            check(strcmp(pelvoro_strerror(a), pelvoro_strerror(b)) != 0, "texts %d %d", a, b);
    }
    check(strcmp(pelvoro_strerror(-99), pelvoro_strerror(0)) != 0, "unknown code");
    check(strcmp(pelvoro_strerror(5), pelvoro_strerror(-99)) == 0, "a positive code is unknown");

    check(pelvoro_crc32(0, "123456789", 9) == 0xCBF43926U, "crc of the check string");
    check(pelvoro_crc32(pelvoro_crc32(0, "1234", 4), "56789", 5) == 0xCBF43926U, "crc in pieces");
    check(pelvoro_crc32(0, NULL, 0) == 0 && pelvoro_crc32(0x1234, NULL, 0) == 0x1234, "crc empty");
    unsigned char big[300];
    for (int i = 0; i < 300; ++i) big[i] = (unsigned char)(i * 7);
    uint32_t whole = pelvoro_crc32(0, big, 300);
    uint32_t pieces = 0;
    for (int i = 0; i < 300; i += 1 + i % 5)
        pieces =
            pelvoro_crc32(pieces, big + i, (size_t)(i + 1 + i % 5 > 300 ? 300 - i : 1 + i % 5));
    check(whole == pieces, "crc over long and short pieces");

    unsigned char out[64];
    size_t written = 77;
    struct {
        const char* what;
        unsigned method, flags;
        const void* in;
        size_t in_size;
        void* out;
        size_t out_size;
        int result;
    } cases[] = {
        {"null input with a size", 0, 0, NULL, 4, out, 4, PELVORO_ERROR_ARGUMENT},
        {"null output with a size", 0, 0, "abcd", 4, NULL, 4, PELVORO_ERROR_ARGUMENT},
        {"compressed size past 2^31 - 1", 0, 0, "abcd", (size_t)0x80000000U, out, 4,
         PELVORO_ERROR_ARGUMENT},
        {"flags past 16 bits", 6, 0x10000, "abcd", 4, out, 4, PELVORO_ERROR_ARGUMENT},
        {"method 7", 7, 0, "abcd", 4, out, 4, PELVORO_ERROR_UNKNOWN_METHOD},
        {"method 8", 8, 0, "abcd", 4, out, 4, PELVORO_ERROR_UNKNOWN_METHOD},
        {"method 65536", 65536, 0, "abcd", 4, out, 4, PELVORO_ERROR_UNKNOWN_METHOD},
        {"empty stored", 0, 0, NULL, 0, NULL, 0, PELVORO_OK},
        {"empty shrunk", 1, 0, NULL, 0, NULL, 0, PELVORO_OK},
        {"empty reduced", 5, 0, NULL, 0, NULL, 0, PELVORO_OK},
        {"empty imploded", 6, 6, NULL, 0, NULL, 0, PELVORO_OK},
        {"imploded with nothing to decode", 6, 0, "abcd", 4, out, 0, PELVORO_OK},
        {"no data for a size", 6, 0, NULL, 0, out, 10, PELVORO_ERROR_DATA_ENDED},
        {"stored exactly", 0, 0, "abcd", 4, out, 4, PELVORO_OK},
        {"stored into less room", 0, 0, "abcd", 4, out, 3, PELVORO_ERROR_OUTPUT_FULL},
        {"stored into more room", 0, 0, "abcd", 4, out, 5, PELVORO_ERROR_DATA_ENDED},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        written = 77;
        int result =
            pelvoro_decompress(cases[i].method, cases[i].flags, cases[i].in, cases[i].in_size,
                               cases[i].out, cases[i].out_size, &written);
        check(result == cases[i].result, "%s: result %d, not %d", cases[i].what, result,
              cases[i].result);
        check(written <= cases[i].out_size, "%s: wrote %zu", cases[i].what, written);
    }
    written = 77;
    pelvoro_decompress(0, 0, "abcd", 4, out, 3, &written);
    check(written == 3 && memcmp(out, "abc", 3) == 0, "stored into less room: the first 3 bytes");
    pelvoro_decompress(0, 0, "abcd", 4, out, 64, &written);
    check(written == 4 && memcmp(out, "abcd", 4) == 0, "stored into more room: all 4 bytes");
    check(pelvoro_decompress(0, 0, "abcd", 4, out, 4, NULL) == PELVORO_OK, "no count wanted");
    uint64_t streamed = 5;
    check(pelvoro_decompress_stream(0, 0, 4, 4, NULL, NULL, stream_write, NULL, &streamed) ==
                  PELVORO_ERROR_ARGUMENT &&
              streamed == 0,
          "streaming without a read function");
    unsigned char room[8];
    stream_output sink = {room, 0, sizeof room, (size_t)-1};
    check(pelvoro_decompress_stream(0, 0, 4, 4, failing_read, NULL, stream_write, &sink,
                                    &streamed) == PELVORO_ERROR_READ_FAILED &&
              streamed == 0 && sink.size == 0,
          "a failing read");
    check(pelvoro_decompress_stream(0, 0, (uint64_t)1 << 31, 4, failing_read, NULL, stream_write,
                                    &sink, &streamed) == PELVORO_ERROR_ARGUMENT,
          "streaming a compressed size past 2^31 - 1");
    check(pelvoro_decompress_stream(0, 0, 4, (uint64_t)1 << 32, failing_read, NULL, stream_write,
                                    &sink, &streamed) == PELVORO_ERROR_ARGUMENT,
          "streaming an uncompressed size past 2^32 - 1");
}

/* Codes for a shrunk stream, 9 bits each, lowest bit first. */
typedef struct {
    unsigned char bytes[512];
    size_t bits;
} bit_writer;

static void put_bits(bit_writer* w, unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++w->bits)
        if (value >> i & 1U) w->bytes[w->bits / 8] |= (unsigned char)(1U << (w->bits % 8));
}

static void hand_built(void) {
    struct {
        const char* what;
        unsigned codes[8];
        size_t count;
        const char* bytes;
        int result;
    } cases[] = {
        {"one literal", {65}, 1, "A", PELVORO_OK},
        {"the code being defined", {97, 257}, 2, "aaa", PELVORO_OK},
        {"a learnt string", {97, 98, 257}, 3, "abab", PELVORO_OK},
        {"256 then 3 goes on", {65, 256, 3, 257}, 4, "AAA", PELVORO_ERROR_BAD_CONTROL},
        {"a control code at the end", {65, 66, 256}, 3, "AB", PELVORO_OK},
        {"a free code not handed out next", {65, 300}, 2, "AAA", PELVORO_OK},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        bit_writer w;
        memset(&w, 0, sizeof w);
        unsigned size = 9;
        for (size_t c = 0; c < cases[i].count; ++c) {
            put_bits(&w, cases[i].codes[c], size);
            if (c > 0 && cases[i].codes[c - 1] == 256 && cases[i].codes[c] == 1) ++size;
        }
        size_t length = strlen(cases[i].bytes);
        unsigned char out[16];
        size_t written = 0;
        int result = pelvoro_decompress(1, 0, w.bytes, (w.bits + 7) / 8, out, length, &written);
        check(result == cases[i].result, "%s: result %d", cases[i].what, result);
        check(written == length && memcmp(out, cases[i].bytes, length) == 0, "%s: bytes",
              cases[i].what);
        same_as_program(cases[i].what, 1, 0, w.bytes, (w.bits + 7) / 8, length);
    }
    /* 12-bit codes reach past the table: the program's fatal report, whose
     * buffered bytes never reach the file. */
    bit_writer w;
    memset(&w, 0, sizeof w);
    put_bits(&w, 65, 9);
    unsigned size = 9;
    for (int k = 0; k < 5; ++k) {
        put_bits(&w, 256, size);
        put_bits(&w, 1, size);
        ++size;
    }
    put_bits(&w, 9000, size);
    unsigned char out[16];
    size_t written = 99;
    int result = pelvoro_decompress(1, 0, w.bytes, (w.bits + 7) / 8, out, 16, &written);
    check(result == PELVORO_ERROR_INVALID_CODE && written == 0, "past the table: %d, %zu", result,
          written);
    same_as_program("past the table", 1, 0, w.bytes, (w.bits + 7) / 8, 16);
    /* The same past 8192 bytes: the file keeps the first block alone. */
    memset(&w, 0, sizeof w);
    put_bits(&w, 65, 9);
    for (unsigned code = 257; code < 400; ++code) put_bits(&w, code, 9); /* A A, A A A, ... */
    size = 9;
    for (int k = 0; k < 5; ++k) {
        put_bits(&w, 256, size);
        put_bits(&w, 1, size);
        ++size;
    }
    put_bits(&w, 9000, size);
    unsigned char* block = malloc(20000);
    result = pelvoro_decompress(1, 0, w.bytes, (w.bits + 7) / 8, block, 20000, &written);
    check(result == PELVORO_ERROR_INVALID_CODE && written == 8192, "past the table later: %d, %zu",
          result, written);
    check(block[0] == 'A' && block[8191] == 'A', "past the table later: the first block");
    same_as_program("past the table later", 1, 0, w.bytes, (w.bits + 7) / 8, 20000);
    free(block);
    /* A chain that loops: the overflow, with what was decoded written. */
    memset(&w, 0, sizeof w);
    put_bits(&w, 257, 9);
    put_bits(&w, 65, 9);
    put_bits(&w, 257, 9);
    unsigned char* big = malloc(20000);
    result = pelvoro_decompress(1, 0, w.bytes, (w.bits + 7) / 8, big, 20000, &written);
    check(result == PELVORO_ERROR_STACK_OVERFLOW && written == 2, "looping chain: %d, %zu", result,
          written);
    same_as_program("looping chain", 1, 0, w.bytes, (w.bits + 7) / 8, 20000);
    free(big);
    /* An implode length tree of 64 codes of one bit each, which fit no tree. */
    const unsigned char ambiguous[] = {0x03, 0xF0, 0xF0, 0xF0, 0xF0, 0x03, 0xF5, 0xF5, 0xF5, 0xF5};
    result = pelvoro_decompress(6, 0, ambiguous, sizeof ambiguous, out, 16, &written);
    check(result == PELVORO_ERROR_AMBIGUOUS_TREE && written == 0, "ambiguous tree: %d", result);
    same_as_program("ambiguous tree", 6, 0, ambiguous, sizeof ambiguous, 16);
    /* Trees of 64 codes of seven bits, which leave half the codes unused,
     * and bits that fall there. */
    unsigned char sparse[18] = {0x03, 0xF6, 0xF6, 0xF6, 0xF6, 0x03, 0xF6, 0xF6, 0xF6, 0xF6};
    memset(sparse + 10, 0x55, 8);
    result = pelvoro_decompress(6, 0, sparse, sizeof sparse, out, 16, &written);
    check(result == PELVORO_ERROR_INCORRECT_CODE && written == 0, "incorrect code: %d", result);
    same_as_program("incorrect code", 6, 0, sparse, sizeof sparse, 16);
}

/* Every entry of an archive that must be intact: whole, and with its size
 * smaller and larger, in memory and streamed. */
static unsigned decode_intact(const char* path, const buffer* archive, int compare_program) {
    static entry entries[4096];
    size_t count = entries_of(archive, entries, 4096);
    unsigned checked = 0;
    for (size_t i = 0; i < count; ++i) {
        const entry* e = &entries[i];
        if (e->name[0] != '\0' && e->name[strlen(e->name) - 1] == '/') continue;
        size_t size = e->uncompressed;
        unsigned char* out = malloc(size + 300);
        size_t written = 0;
        int result =
            pelvoro_decompress(e->method, e->flags, e->data, e->compressed, out, size, &written);
        check(result == PELVORO_OK && written == size, "%s %s (method %u): result %d, %zu of %zu",
              path, e->name, e->method, result, written, size);
        check(pelvoro_crc32(0, out, written) == e->crc, "%s %s (method %u): CRC", path, e->name,
              e->method);
        ++checked;

        /* Streamed in short reads: the same bytes, never more input asked for. */
        stream_input in = {e->data, e->compressed, 0, 0, (unsigned)i};
        stream_output sink = {malloc(size + 1), 0, size, (size_t)-1};
        uint64_t streamed = 0;
        result = pelvoro_decompress_stream(e->method, e->flags, e->compressed, size, stream_read,
                                           &in, stream_write, &sink, &streamed);
        check(result == PELVORO_OK && streamed == size && sink.size == size &&
                  memcmp(sink.bytes, out, size) == 0,
              "%s %s: streamed %d", path, e->name, result);
        check(in.asked_beyond == 0, "%s %s: asked for %zu bytes past the data", path, e->name,
              in.asked_beyond);
        if (size > 0) {
            /* A write that fails ends the decoding. */
            sink.size = 0;
            sink.fail_after = size - 1;
            in.taken = 0;
            result = pelvoro_decompress_stream(e->method, e->flags, e->compressed, size,
                                               stream_read, &in, stream_write, &sink, &streamed);
            check(result == PELVORO_ERROR_WRITE_FAILED, "%s %s: failing write %d", path, e->name,
                  result);
        }
        free(sink.bytes);

        if (size > 0) {
            /* One byte less room: the first bytes, and never one more. */
            unsigned char* less = malloc(size + 300);
            memset(less, 0xA5, size + 300);
            result = pelvoro_decompress(e->method, e->flags, e->data, e->compressed, less, size - 1,
                                        &written);
            check(written == size - 1 && memcmp(less, out, size - 1) == 0 && less[size - 1] == 0xA5,
                  "%s %s: one byte less room wrote %zu", path, e->name, written);
            check(result == PELVORO_OK || result == PELVORO_ERROR_OUTPUT_FULL,
                  "%s %s: one byte less room: %d", path, e->name, result);
            /* Stored data ends with its compressed bytes; shrunk data stops at
               the size, as the program's does. */
            if (e->method == 0)
                check(result == PELVORO_ERROR_OUTPUT_FULL, "%s %s: stored data is whole", path,
                      e->name);
            if (e->method == 1)
                check(result == PELVORO_OK, "%s %s: shrunk data ends at the size", path, e->name);
            free(less);
        }
        /* More room than the data fills: the entry's bytes first; the stored
         * and shrunk data end there. */
        result = pelvoro_decompress(e->method, e->flags, e->data, e->compressed, out, size + 300,
                                    &written);
        check(result != PELVORO_OK && written >= size && written <= size + 300,
              "%s %s: more room: %d, %zu", path, e->name, result, written);
        if (e->method <= 1)
            check(result == PELVORO_ERROR_DATA_ENDED && written == size &&
                      pelvoro_crc32(0, out, written) == e->crc,
                  "%s %s: more room for stored or shrunk data", path, e->name);

        if (compare_program && e->compressed > 0) {
            /* Damaged copies, each against the program: cut short, a byte
             * changed, and a run of zeros in the middle. */
            unsigned char* damaged = malloc(e->compressed);
            memcpy(damaged, e->data, e->compressed);
            same_as_program("cut in half", e->method, e->flags, damaged, e->compressed / 2, size);
            damaged[e->compressed / 3] ^= 0x5A;
            same_as_program("a byte changed", e->method, e->flags, damaged, e->compressed, size);
            memcpy(damaged, e->data, e->compressed);
            size_t from = e->compressed / 4,
                   to = from + 16 < e->compressed ? from + 16 : e->compressed;
            memset(damaged + from, 0, to - from);
            same_as_program("zeros in the middle", e->method, e->flags, damaged, e->compressed,
                            size);
            free(damaged);
        }
        free(out);
    }
    return checked;
}

/* The C side of the tests' common seeded step (the C++ tests' NextSeed). */
static uint32_t next_seed(uint32_t* seed) {
    *seed = *seed * 1103515245U + 12345U;
    return *seed;
}

/* Seeded random data of every method and flag choice, against the program. */
static void random_data(void) {
    uint32_t state = 674922;
    unsigned char data[700];
    for (unsigned method = 0; method <= 6; ++method) {
        for (unsigned round = 0; round < 24; ++round) {
            size_t size = 0;
            size = next_seed(&state) >> 16 & 511;
            for (size_t i = 0; i < size; ++i) {
                data[i] = (unsigned char)(next_seed(&state) >> 16);
            }
            size_t out_size = next_seed(&state) >> 16 & 4095;
            unsigned flags = method == 6 ? (round & 3U) << 1 : round & 7U;
            same_as_program("random", method, flags, data, size, out_size);
        }
    }
}

/* ---- threads ---- */

typedef struct {
    const entry* entries;
    size_t count;
    const uint32_t* crcs;
    const int* results;
    int differences;
} thread_work;

static void* decode_all(void* argument) {
    thread_work* work = argument;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < work->count; ++i) {
            const entry* e = &work->entries[i];
            unsigned char* out = malloc(e->uncompressed + 1);
            size_t written = 0;
            int result = pelvoro_decompress(e->method, e->flags, e->data, e->compressed, out,
                                            e->uncompressed, &written);
            if (result != work->results[i] || pelvoro_crc32(0, out, written) != work->crcs[i])
                ++work->differences;
            free(out);
        }
    }
    return NULL;
}

static void eight_threads(entry* entries, size_t count) {
    uint32_t* crcs = malloc(count * sizeof *crcs + 1);
    int* results = malloc(count * sizeof *results + 1);
    unsigned methods = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned char* out = malloc(entries[i].uncompressed + 1);
        size_t written = 0;
        results[i] =
            pelvoro_decompress(entries[i].method, entries[i].flags, entries[i].data,
                               entries[i].compressed, out, entries[i].uncompressed, &written);
        crcs[i] = pelvoro_crc32(0, out, written);
        methods |= 1U << entries[i].method;
        free(out);
    }
    check(methods == 0x7FU, "the threads' entries cover every method (%#x)", methods);
    pthread_t threads[8];
    thread_work work[8];
    for (int t = 0; t < 8; ++t) {
        work[t] = (thread_work){entries, count, crcs, results, 0};
        check(pthread_create(&threads[t], NULL, decode_all, &work[t]) == 0, "thread %d", t);
    }
    for (int t = 0; t < 8; ++t) {
        pthread_join(threads[t], NULL);
        check(work[t].differences == 0, "thread %d: %d results differ", t, work[t].differences);
    }
    free(crcs);
    free(results);
}

/* ---- the corpus ---- */

static int mentions(const char* line, const char* what) {
    return strstr(line, what) != NULL;
}

/* Every archive of the manifest: the intact ones exactly, the others only
 * within their bounds. Answers the entries checked. */
static unsigned corpus(const char* directory, entry* pool, size_t* pooled, size_t room) {
    char path[2048];
    snprintf(path, sizeof path, "%s/MANIFEST.tsv", directory);
    FILE* manifest = fopen(path, "r");
    if (manifest == NULL) {
        printf("No corpus at %s: its archives are skipped\n", directory);
        return 0;
    }
    /* The archives in the manifest's order, each with whether any row of it
     * is damaged (missing bytes, sizes that disagree, encryption, descriptors). */
    static char archives[512][512];
    static int damaged[512];
    size_t count = 0;
    char line[8192];
    while (fgets(line, sizeof line, manifest) != NULL) {
        char* tab = strchr(line, '\t');
        if (tab == NULL || strncmp(line, "path\t", 5) == 0) continue;
        *tab = '\0';
        size_t a = 0;
        while (a < count && strcmp(archives[a], line) != 0) ++a;
        if (a == count && count < 512) {
            size_t length = strlen(line) < sizeof archives[count] - 1 ? strlen(line)
                                                                      : sizeof archives[count] - 1;
            memcpy(archives[count], line, length);
            archives[count][length] = '\0';
            damaged[count++] = 0;
        }
        const char* rest = tab + 1;
        if (a < count && (mentions(rest, "missing") || mentions(rest, "local/central mismatch") ||
                          mentions(rest, "encrypted") || mentions(rest, "data descriptor")))
            damaged[a] = 1;
    }
    fclose(manifest);
    unsigned checked = 0;
    static entry entries[4096];
    for (size_t a = 0; a < count; ++a) {
        snprintf(path, sizeof path, "%s/%s", directory, archives[a]);
        buffer archive = read_file(path);
        check(archive.bytes != NULL, "corpus archive %s", path);
        if (damaged[a]) {
            /* Whatever the data, the bounds hold. */
            size_t n = entries_of(&archive, entries, 4096);
            for (size_t i = 0; i < n; ++i) {
                unsigned char* out = malloc(entries[i].uncompressed + 1);
                size_t written = 0;
                int result = pelvoro_decompress(entries[i].method, entries[i].flags,
                                                entries[i].data, entries[i].compressed, out,
                                                entries[i].uncompressed, &written);
                check(written <= entries[i].uncompressed && result <= 0, "%s: bounds", path);
                free(out);
            }
            /* Their buffers are gone after this. */
            free(archive.bytes);
            continue;
        }
        checked += decode_intact(archives[a], &archive, 0);
        /* The pool for the threads keeps the small entries of every method;
         * the archives it points into stay loaded. */
        size_t n = entries_of(&archive, entries, 4096);
        int kept = 0;
        for (size_t i = 0; i < n && *pooled < room; ++i) {
            if (entries[i].uncompressed > 200000) continue;
            pool[(*pooled)++] = entries[i];
            kept = 1;
        }
        if (!kept) free(archive.bytes);
    }
    return checked;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: library_test PROGRAM WORKDIR CORPUS_DIR ARCHIVE...\n");
        return 2;
    }
    program = argv[1];
    workdir = argv[2];
    basics();
    hand_built();
    random_data();

    static entry pool[2048];
    size_t pooled = 0;
    unsigned written_entries = 0;
    for (int i = 4; i < argc; ++i) {
        buffer archive = read_file(argv[i]);
        check(archive.bytes != NULL && archive.size > 0, "writer's archive %s", argv[i]);
        if (archive.bytes == NULL) continue;
        written_entries += decode_intact(argv[i], &archive, 1);
        pooled += entries_of(&archive, pool + pooled, 2048 - pooled);
    }
    check(written_entries >= 7, "the writer's archives hold entries (%u)", written_entries);
    unsigned corpus_entries = corpus(argv[3], pool, &pooled, 2048);
    printf("Entries decoded exactly: %u of the writer's, %u of the corpus\n", written_entries,
           corpus_entries);
    eight_threads(pool, pooled);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
