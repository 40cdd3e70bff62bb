/*
 * orvrest_tunl: fills and sizes the request packets of the management controller's REST service
 * and blob store, as they travel over the host channel.
 *
 * The library sends and receives nothing. A caller takes a filled packet, appends any payload and
 * exchanges it with the controller itself.
 *
 * Each builder owns one static buffer, zero when the library is loaded, and returns its address,
 * the same at every call. A builder writes only its own fields; everything else in its buffer keeps
 * what was there, including the part of a text field after the text's NUL, which holds what an
 * earlier call of the same builder left there. A packet stays valid until the next call of the
 * same builder. Nothing is locked: a caller finishes with a packet before it calls that builder
 * again. Different builders never share a buffer.
 *
 * Namespaces and keys are NUL-terminated texts. A namespace field holds 15 characters (11 for
 * list_blob) and a key field 31, each with its NUL; a longer text is cut to its field, so nothing
 * is ever written past a field or past the buffer.
 *
 * Integers in the packets are little-endian. Packet lengths are computed in 32 bits and stored in
 * the 16-bit length field, so a total of 65,536 or more wraps around there.
 */
#ifndef ORVREST_TUNL_H
#define ORVREST_TUNL_H

#include <stdint.h>

#if defined(__GNUC__)
#define ORVREST_TUNL_API __attribute__((visibility("default")))
#else
#define ORVREST_TUNL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Largest fragment a write or a read carries. */
ORVREST_TUNL_API int max_write_size(void);
ORVREST_TUNL_API int max_read_size(void);

/* Fixed sizes of the requests (equal to the builders' buffers) and of the controller's responses. */
ORVREST_TUNL_API int size_of_responseHeader(void);
ORVREST_TUNL_API int size_of_restImmediateRequest(void);
ORVREST_TUNL_API int size_of_restBlobRequest(void);
ORVREST_TUNL_API int size_of_restResponse(void);
ORVREST_TUNL_API int size_of_restResponseFixed(void);
ORVREST_TUNL_API int size_of_createRequest(void);
ORVREST_TUNL_API int size_of_createResponse(void);
ORVREST_TUNL_API int size_of_writeRequest(void);
ORVREST_TUNL_API int size_of_writeResponse(void);
ORVREST_TUNL_API int size_of_readRequest(void);
ORVREST_TUNL_API int size_of_readResponse(void);
ORVREST_TUNL_API int size_of_infoRequest(void);
ORVREST_TUNL_API int size_of_infoResponse(void);
ORVREST_TUNL_API int size_of_deleteRequest(void);
ORVREST_TUNL_API int size_of_deleteResponse(void);
ORVREST_TUNL_API int size_of_finalizeRequest(void);
ORVREST_TUNL_API int size_of_finalizeResponse(void);
ORVREST_TUNL_API int size_of_listRequest(void);
ORVREST_TUNL_API int size_of_listResponse(void);
ORVREST_TUNL_API int size_of_listResponseFixed(void);

/*
 * Immediate REST request (68 bytes). The packet length counts the body that the caller places
 * after byte 68.
 */
ORVREST_TUNL_API unsigned char *rest_immediate(uint32_t body_length, const char *key, const char *nspace);

/* Immediate REST request naming its blobs (116 bytes): second_key in the first name pair, first_key
 * in the one that follows. */
ORVREST_TUNL_API unsigned char *rest_immediate_blobdesc(const char *first_key, const char *second_key,
                                                        const char *nspace);

/* Creates a blob (492 bytes). */
ORVREST_TUNL_API unsigned char *create_not_blobentry(const char *key, const char *nspace);

/* Writes a fragment (196 bytes); the packet length counts the data the caller places after byte 196. */
ORVREST_TUNL_API unsigned char *write_fragment(uint32_t offset, uint32_t count, const char *key,
                                               const char *nspace);

/* Reads a fragment (132 bytes); the packet length counts the requested bytes. */
ORVREST_TUNL_API unsigned char *read_fragment(uint32_t offset, uint32_t count, const char *key,
                                              const char *nspace);

/* Information on a blob (60 bytes). */
ORVREST_TUNL_API unsigned char *get_info(const char *key, const char *nspace);

/* Deletes and finalizes a blob (124-byte buffers; the packet is their first 64 bytes). */
ORVREST_TUNL_API unsigned char *delete_blob(const char *key, const char *nspace);
ORVREST_TUNL_API unsigned char *finalize_blob(const char *key, const char *nspace);

/* Lists the blobs of a namespace (41 bytes). */
ORVREST_TUNL_API unsigned char *list_blob(const char *nspace);

#ifdef __cplusplus
}
#endif

#endif /* ORVREST_TUNL_H */
