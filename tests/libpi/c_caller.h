/* The C caller's entry, for the C++ test. */
#ifndef TESTS_LIBPI_C_CALLER_H
#define TESTS_LIBPI_C_CALLER_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when a picture encoded from C decodes to its pixels and comment, else a status or 1. */
int c_round_trip(void);

#ifdef __cplusplus
}
#endif

#endif
