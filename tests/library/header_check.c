/* pelvoro.h alone, compiled as strict C99 and as strict C++11 by CTest: every
 * declaration a caller of either language uses. */
#include <pelvoro.h>

static long no_input(void* context, void* buffer, size_t size) {
    (void)context;
    (void)buffer;
    (void)size;
    return 0;
}

static int no_output(void* context, const void* data, size_t size) {
    (void)context;
    (void)data;
    (void)size;
    return 0;
}

int main(void) {
    size_t written = 0;
    uint64_t streamed = 0;
    int result = pelvoro_decompress(0, 0, "", 0, 0, 0, &written);
    result |= pelvoro_decompress_stream(0, 0, 0, 0, no_input, 0, no_output, 0, &streamed);
    enum pelvoro_result code = PELVORO_ERROR_WRITE_FAILED;
    return result + (int)pelvoro_crc32(0, 0, 0) + (pelvoro_strerror(code) == 0) +
           (pelvoro_version()[0] != '1') + PELVORO_VERSION_MAJOR - 1;
}
