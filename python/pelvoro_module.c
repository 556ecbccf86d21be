/* pelvoro._pelvoro: the library's C interface for Python. Decoding runs
 * without the interpreter lock: the library keeps no state between calls. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pelvoro.h>

/* Set once by PyInit__pelvoro and read by raise_error. This static pointer holds its own
   reference, so the class stays alive even if Python code deletes the module's Error attribute. */
static PyObject* pelvoro_error; /* pelvoro.Error */

/* Raises pelvoro.Error(message) with the result code and the bytes written. */
static PyObject* raise_error(int code, PyObject* partial) {
    PyObject* exception = PyObject_CallFunction(pelvoro_error, "s", pelvoro_strerror(code));
    if (exception == NULL) return NULL;
    PyObject* code_object = PyLong_FromLong(code);
    /* A NULL code_object short-circuits the test, so the cleanup needs Py_XDECREF. Python's own
       exception is then already set and stands in place of pelvoro.Error. */
    if (code_object == NULL || PyObject_SetAttrString(exception, "code", code_object) < 0 ||
        PyObject_SetAttrString(exception, "partial", partial) < 0) {
        Py_XDECREF(code_object);
        Py_DECREF(exception);
        return NULL;
    }
    Py_DECREF(code_object);
    /* PyErr_SetObject takes its own reference, as the attribute setters above do, so the local
       ones are dropped; partial still belongs to the caller. */
    PyErr_SetObject(pelvoro_error, exception);
    Py_DECREF(exception);
    return NULL;
}

/* Decodes straight into a new bytes object of the declared size, then trims it to what was
   written. That same object becomes either the return value or the partial attribute of the error. */
static PyObject* decode(PyObject* self, PyObject* args) {
    (void)self;
    unsigned int method = 0;
    unsigned int flags = 0;
    Py_buffer data;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "IIy*n:decompress", &method, &flags, &data, &size)) return NULL;
    /* Tested before the cast to unsigned below, where -1 would turn into a huge value and be
       reported as ERROR_ARGUMENT instead. */
    if (size < 0) {
        PyBuffer_Release(&data);
        PyErr_SetString(PyExc_ValueError, "size must not be negative");
        return NULL;
    }
    /* 4294967295 still passes and 4294967296 does not. The wide cast keeps the comparison valid
       where Py_ssize_t has only 32 bits. */
    if ((unsigned long long)size > 0xFFFFFFFFULL) {
        /* No buffer for a size an early header cannot hold. */
        PyBuffer_Release(&data);
        PyObject* empty = PyBytes_FromStringAndSize(NULL, 0);
        if (empty != NULL) raise_error(PELVORO_ERROR_ARGUMENT, empty);
        Py_XDECREF(empty);
        return NULL;
    }
    PyObject* out = PyBytes_FromStringAndSize(NULL, size);
    if (out == NULL) {
        PyBuffer_Release(&data);
        return NULL;
    }
    size_t written = 0;
    int result;
    /* No Python object may be touched until the lock is back. The held Py_buffer keeps the input
       in place meanwhile, and no other thread has seen out yet. */
    Py_BEGIN_ALLOW_THREADS;
    result = pelvoro_decompress(method, flags, data.buf, (size_t)data.len, PyBytes_AS_STRING(out),
                                (size_t)size, &written);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
    /* The resize is allowed because nothing else refers to out. On failure it frees the object,
       sets out to NULL and raises MemoryError, so there is nothing left to release here. */
    if ((Py_ssize_t)written != size && _PyBytes_Resize(&out, (Py_ssize_t)written) < 0) return NULL;
    if (result != PELVORO_OK) {
        /* The exception takes its own reference to out, so this function's is dropped afterwards. */
        raise_error(result, out);
        Py_DECREF(out);
        return NULL;
    }
    return out;
}

/* Passing an earlier result as crc continues it: crc32(b"b", crc32(b"a")) equals crc32(b"ab").
   Left out, it starts from 0. */
static PyObject* crc(PyObject* self, PyObject* args) {
    (void)self;
    Py_buffer data;
    unsigned int crc = 0;
    if (!PyArg_ParseTuple(args, "y*|I:crc32", &data, &crc)) return NULL;
    uint32_t value;
    Py_BEGIN_ALLOW_THREADS;
    value = pelvoro_crc32(crc, data.buf, (size_t)data.len);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
    return PyLong_FromUnsignedLong(value);
}

static PyObject* describe(PyObject* self, PyObject* args) {
    (void)self;
    int code = 0;
    if (!PyArg_ParseTuple(args, "i:strerror", &code)) return NULL;
    return PyUnicode_FromString(pelvoro_strerror(code));
}

static PyMethodDef methods[] = {
    {"decompress", decode, METH_VARARGS,
     "decompress(method, flags, data, size) -> bytes\n\n"
     "Decodes one entry's compressed data (methods 0 to 6) of uncompressed\n"
     "size bytes; raises pelvoro.Error, with .code and .partial, otherwise."},
    {"crc32", crc, METH_VARARGS, "crc32(data, crc=0) -> int: the CRC-32 of ZIP, continued."},
    {"strerror", describe, METH_VARARGS, "strerror(code) -> str: what a result code means."},
    {NULL, NULL, 0, NULL}};

/* The -1 says that the module keeps its state in globals, here pelvoro_error, and so does not
   support several independent copies. */
static struct PyModuleDef module = {PyModuleDef_HEAD_INIT,
                                    "pelvoro._pelvoro",
                                    "The decoders of the early ZIP methods.",
                                    -1,
                                    methods,
                                    NULL,
                                    NULL,
                                    NULL,
                                    NULL};

PyMODINIT_FUNC PyInit__pelvoro(void) {
    PyObject* m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    /* Deriving from ValueError lets one except ValueError catch both decoding errors and the
       negative size refused in decode. */
    pelvoro_error = PyErr_NewExceptionWithDoc(
        "pelvoro.Error", "Damaged data, or data pelvoro cannot decode; .code and .partial.",
        PyExc_ValueError, NULL);
    /* PyModule_AddObjectRef does not take over the caller's reference, which is what leaves one
       for the static pointer. */
    if (pelvoro_error == NULL || PyModule_AddObjectRef(m, "Error", pelvoro_error) < 0 ||
        PyModule_AddStringConstant(m, "version", pelvoro_version()) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    /* Published as module integers, so that callers can compare an exception's code attribute by
       name. */
    static const struct {
        const char* name;
        int value;
    } codes[] = {{"OK", PELVORO_OK},
                 {"ERROR_INVALID_CODE", PELVORO_ERROR_INVALID_CODE},
                 {"ERROR_STACK_OVERFLOW", PELVORO_ERROR_STACK_OVERFLOW},
                 {"ERROR_BAD_CONTROL", PELVORO_ERROR_BAD_CONTROL},
                 {"ERROR_AMBIGUOUS_TREE", PELVORO_ERROR_AMBIGUOUS_TREE},
                 {"ERROR_INCORRECT_CODE", PELVORO_ERROR_INCORRECT_CODE},
                 {"ERROR_DATA_ENDED", PELVORO_ERROR_DATA_ENDED},
                 {"ERROR_OUTPUT_FULL", PELVORO_ERROR_OUTPUT_FULL},
                 {"ERROR_UNKNOWN_METHOD", PELVORO_ERROR_UNKNOWN_METHOD},
                 {"ERROR_NO_MEMORY", PELVORO_ERROR_NO_MEMORY},
                 {"ERROR_ARGUMENT", PELVORO_ERROR_ARGUMENT}};
    /* The count follows from the table, so a new result code needs only a new row. */
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        if (PyModule_AddIntConstant(m, codes[i].name, codes[i].value) < 0) {
            Py_DECREF(m);
            return NULL;
        }
    }
    return m;
}
