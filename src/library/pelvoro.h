/* libpelvoro: the decoders of the early ZIP methods (stored 0, shrunk 1,
 * reduced 2 to 5, imploded 6) as a C library. It decodes one entry's
 * compressed data; it reads no archive, checks no CRC of its own and knows
 * no encryption. Every function may be called from any number of threads at
 * once: nothing is kept between calls, nothing is printed, nothing read from
 * a terminal, and the process is never ended. */
#ifndef PELVORO_H
#define PELVORO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PELVORO_API __attribute__((visibility("default")))
#else
#define PELVORO_API
#endif

/* The library's version, "MAJOR.MINOR", as pelvoro_version answers it. */
#define PELVORO_VERSION_MAJOR 1
#define PELVORO_VERSION_MINOR 0

/* What a decoding answers: 0 when the method ended normally with the whole
 * entry written, a negative code otherwise. Whatever the code, the bytes
 * written are those the pelvoro program writes into the entry's file. */
enum pelvoro_result {
    PELVORO_OK = 0,
    /* Invalid data, by kind. */
    PELVORO_ERROR_INVALID_CODE = -1,   /* shrunk: a code past the table or naming no string */
    PELVORO_ERROR_STACK_OVERFLOW = -2, /* shrunk: a string that loops on itself */
    PELVORO_ERROR_BAD_CONTROL = -3,    /* shrunk: a 256 followed by neither 1 nor 2 */
    PELVORO_ERROR_AMBIGUOUS_TREE = -4, /* imploded: code lengths that fit no tree */
    PELVORO_ERROR_INCORRECT_CODE = -5, /* imploded: bits that lead to no symbol */
    /* The compressed data ended before the entry's out_size bytes were written. */
    PELVORO_ERROR_DATA_ENDED = -6,
    /* The data decodes to more than out_size bytes; the first out_size are written. */
    PELVORO_ERROR_OUTPUT_FULL = -7,
    PELVORO_ERROR_UNKNOWN_METHOD = -8, /* a method other than 0 to 6 */
    PELVORO_ERROR_NO_MEMORY = -9,
    PELVORO_ERROR_ARGUMENT = -10,    /* a null pointer where data is due, or a size too large */
    PELVORO_ERROR_READ_FAILED = -11, /* the streaming form's read callback failed */
    PELVORO_ERROR_WRITE_FAILED = -12 /* the streaming form's write callback failed */
};

/* Decodes one entry held in memory. method and flags are the entry's
 * compression method and general-purpose flags (bits 1 and 2 choose the
 * implode window and the number of trees); in holds its in_size compressed
 * bytes and out has room for out_size bytes, the entry's uncompressed size,
 * which ends reduced and imploded data. in_size is at most 2^31 - 1 and
 * out_size at most 2^32 - 1, the sizes an early ZIP header holds. Never
 * writes more than out_size bytes; *out_written (when out_written is not
 * null) always receives the count written. */
PELVORO_API int pelvoro_decompress(unsigned method, unsigned flags, const void* in, size_t in_size,
                                   void* out, size_t out_size, size_t* out_written);

/* The streaming form, for entries larger than memory. read is called for up
 * to size more compressed bytes and answers how many it put into buffer, 0 at
 * the end of the data, or a negative count on a failure (which ends the
 * decoding with PELVORO_ERROR_READ_FAILED); it is never asked for more than
 * in_size bytes in all. write is given each stretch of decoded bytes in
 * order, never more than out_size in all, and answers 0, or anything else to
 * end the decoding with PELVORO_ERROR_WRITE_FAILED. The results and bytes are
 * those of pelvoro_decompress on the same data and sizes. */
typedef long (*pelvoro_read_function)(void* context, void* buffer, size_t size);
typedef int (*pelvoro_write_function)(void* context, const void* data, size_t size);
PELVORO_API int pelvoro_decompress_stream(unsigned method, unsigned flags, uint64_t in_size,
                                          uint64_t out_size, pelvoro_read_function read,
                                          void* read_context, pelvoro_write_function write,
                                          void* write_context, uint64_t* out_written);

/* The CRC-32 of ZIP, continued over size more bytes: start with crc 0, and
 * pass each answer on with the next piece. data may be null when size is 0. */
PELVORO_API uint32_t pelvoro_crc32(uint32_t crc, const void* data, size_t size);

/* A short English description of a result code (also for unknown codes). */
PELVORO_API const char* pelvoro_strerror(int code);

/* The library's version, "1.0". */
PELVORO_API const char* pelvoro_version(void);

#ifdef __cplusplus
}
#endif

#endif /* PELVORO_H */
