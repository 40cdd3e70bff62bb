/* Request packet builders of the controller's REST and blob-store protocol. */
#include "orvrest_tunl.h"

#include <stddef.h>

/* Every size_of_ and max_ function below returns one of these byte counts unchanged, so a caller's
   sizes and the builders' buffers come from the same numbers. */
enum {
    WRITE_SIZE_MAX = 3928,
    READ_SIZE_MAX = 4064,

    RESPONSE_HEADER_SIZE = 12,
    REST_IMMEDIATE_REQUEST_SIZE = 68,
    REST_BLOB_REQUEST_SIZE = 116,
    REST_RESPONSE_FIXED_SIZE = 20,
    /* A REST response is its 20 fixed bytes followed by at most one full read: 20 + 4064 = 4084
       bytes. */
    REST_RESPONSE_SIZE = REST_RESPONSE_FIXED_SIZE + READ_SIZE_MAX,
    CREATE_REQUEST_SIZE = 492,
    CREATE_RESPONSE_SIZE = 16,
    WRITE_REQUEST_SIZE = 196,
    WRITE_RESPONSE_SIZE = 12,
    READ_REQUEST_SIZE = 132,
    READ_RESPONSE_SIZE = READ_SIZE_MAX,
    INFO_REQUEST_SIZE = 60,
    INFO_RESPONSE_SIZE = 384,
    DELETE_REQUEST_SIZE = 124,
    DELETE_RESPONSE_SIZE = 16,
    FINALIZE_REQUEST_SIZE = 124,
    FINALIZE_RESPONSE_SIZE = 16,
    LIST_REQUEST_SIZE = 41,
    LIST_RESPONSE_SIZE = READ_SIZE_MAX,
    LIST_RESPONSE_FIXED_SIZE = 44,

    /* Delete and finalize send only the header and the name pair. */
    NAME_PAIR_PACKET_LENGTH = 64,

    /* put_header stores this in bytes 4 and 5 as a little-endian 16-bit value, so 0x011C goes out
       as the byte 0x1C, then 0x01. */
    COMMAND_BLOB = 0x011C,
    COMMAND_LIST = 0x0108,
    LIST_EXTRA = 25,
    LIST_MARKER = 9,

    OP_CREATE = 1,
    OP_WRITE = 2,
    OP_INFO = 3,
    OP_READ = 4,
    OP_DELETE = 5,
    OP_FINALIZE = 6,
    /* The immediate REST request and the list share operation 7. Of the header bytes, only the
       command field (COMMAND_BLOB or COMMAND_LIST) and the extra field differ between them. */
    OP_IMMEDIATE = 7,
    OP_LIST = 7,

    /* The name pair of the blob-store requests. */
    NAME_NAMESPACE = 12,
    /* The namespace takes bytes 12 to 27 and the key takes bytes 28 to 59, right after the 12-byte
       header, so a get_info packet ends at exactly 60 bytes. */
    NAME_KEY = 28,
    NAMESPACE_FIELD = 16,
    KEY_FIELD = 32,
    LIST_NAMESPACE_FIELD = 12
};

/* Keeps only the low 8 bits of value. */
static void put_u8(unsigned char *packet, size_t at, unsigned value)
{
    packet[at] = (unsigned char)(value & 0xFFu);
}

/* Writes the low byte first. Bits above 16 are dropped, so 70000 is stored as 4464. */
static void put_u16(unsigned char *packet, size_t at, uint32_t value)
{
    packet[at] = (unsigned char)(value & 0xFFu);
    packet[at + 1] = (unsigned char)((value >> 8) & 0xFFu);
}

static void put_u32(unsigned char *packet, size_t at, uint32_t value)
{
    packet[at] = (unsigned char)(value & 0xFFu);
    packet[at + 1] = (unsigned char)((value >> 8) & 0xFFu);
    packet[at + 2] = (unsigned char)((value >> 16) & 0xFFu);
    packet[at + 3] = (unsigned char)((value >> 24) & 0xFFu);
}

/*
 * Copies a text with its NUL into a field of `width` bytes, cut to width - 1 characters when it is
 * longer. The rest of the field after the NUL is left as it is.
 */
static void put_text(unsigned char *packet, size_t at, size_t width, const char *text)
{
    /* At most width - 1 characters are copied, which leaves room for the NUL. With width 16, a
       20-character text keeps its first 15 characters and gets its NUL at at + 15. */
    size_t length = 0;
    while (length + 1 < width && text[length] != '\0') {
        packet[at + length] = (unsigned char)text[length];
        ++length;
    }
    /* Written for an empty or a cut text too, so the text always ends inside its field. */
    packet[at + length] = 0;
}

/* The header every request starts with. `length` is cut to its 16 bits. */
static void put_header(unsigned char *packet, uint32_t length, unsigned command, unsigned operation,
                       unsigned extra)
{
    /* Bytes 0 to 11 hold the length, a zero sequence number, the command, two zero bytes, the
       operation in byte 8, a zero byte 9 and the extra value in bytes 10 and 11. */
    put_u16(packet, 0, length);
    put_u16(packet, 2, 0); /* sequence number */
    put_u16(packet, 4, command);
    put_u16(packet, 6, 0);
    put_u8(packet, 8, operation);
    put_u8(packet, 9, 0);
    put_u16(packet, 10, extra);
}

/* Used by every builder except the two immediate requests and the list. Those put their texts 4
   bytes further on, or in a narrower field. */
static void put_name_pair(unsigned char *packet, const char *key, const char *nspace)
{
    put_text(packet, NAME_NAMESPACE, NAMESPACE_FIELD, nspace);
    put_text(packet, NAME_KEY, KEY_FIELD, key);
}

/* Each getter returns its constant and touches no buffer, so it may be called at any time, before
   or between builder calls. */
int max_write_size(void) { return WRITE_SIZE_MAX; }
int max_read_size(void) { return READ_SIZE_MAX; }
int size_of_responseHeader(void) { return RESPONSE_HEADER_SIZE; }
int size_of_restImmediateRequest(void) { return REST_IMMEDIATE_REQUEST_SIZE; }
int size_of_restBlobRequest(void) { return REST_BLOB_REQUEST_SIZE; }
int size_of_restResponse(void) { return REST_RESPONSE_SIZE; }
int size_of_restResponseFixed(void) { return REST_RESPONSE_FIXED_SIZE; }
int size_of_createRequest(void) { return CREATE_REQUEST_SIZE; }
int size_of_createResponse(void) { return CREATE_RESPONSE_SIZE; }
int size_of_writeRequest(void) { return WRITE_REQUEST_SIZE; }
int size_of_writeResponse(void) { return WRITE_RESPONSE_SIZE; }
int size_of_readRequest(void) { return READ_REQUEST_SIZE; }
int size_of_readResponse(void) { return READ_RESPONSE_SIZE; }
int size_of_infoRequest(void) { return INFO_REQUEST_SIZE; }
int size_of_infoResponse(void) { return INFO_RESPONSE_SIZE; }
int size_of_deleteRequest(void) { return DELETE_REQUEST_SIZE; }
int size_of_deleteResponse(void) { return DELETE_RESPONSE_SIZE; }
int size_of_finalizeRequest(void) { return FINALIZE_REQUEST_SIZE; }
int size_of_finalizeResponse(void) { return FINALIZE_RESPONSE_SIZE; }
int size_of_listRequest(void) { return LIST_REQUEST_SIZE; }
int size_of_listResponse(void) { return LIST_RESPONSE_SIZE; }
int size_of_listResponseFixed(void) { return LIST_RESPONSE_FIXED_SIZE; }

/* Bytes 12 to 15 hold 0 here and 1 in rest_immediate_blobdesc. The namespace and key follow at 16
   and 32, and the body length closes the packet at byte 64. */
unsigned char *rest_immediate(uint32_t body_length, const char *key, const char *nspace)
{
    static unsigned char sendPacket[REST_IMMEDIATE_REQUEST_SIZE];
    /* With a 1000-byte body, the length field reads 1068: the fixed part is counted together with
       the body. */
    put_header(sendPacket, body_length + REST_IMMEDIATE_REQUEST_SIZE, COMMAND_BLOB, OP_IMMEDIATE, 0);
    put_u32(sendPacket, 12, 0);
    put_text(sendPacket, 16, NAMESPACE_FIELD, nspace);
    put_text(sendPacket, 32, KEY_FIELD, key);
    put_u32(sendPacket, 64, body_length);
    return sendPacket;
}

/* Repeats the leading layout of rest_immediate with a zero body length, then adds a second name
   pair in bytes 68 to 115. The same namespace goes into both pairs. */
unsigned char *rest_immediate_blobdesc(const char *first_key, const char *second_key, const char *nspace)
{
    static unsigned char sendPacket[REST_BLOB_REQUEST_SIZE];
    put_header(sendPacket, REST_BLOB_REQUEST_SIZE, COMMAND_BLOB, OP_IMMEDIATE, 0);
    put_u32(sendPacket, 12, 1);
    put_text(sendPacket, 68, NAMESPACE_FIELD, nspace);
    put_text(sendPacket, 84, KEY_FIELD, first_key);
    put_text(sendPacket, 16, NAMESPACE_FIELD, nspace);
    put_text(sendPacket, 32, KEY_FIELD, second_key);
    put_u32(sendPacket, 64, 0);
    return sendPacket;
}

/* Fills the name pair, then the value 2 in byte 60, then five fixed texts from byte 64 to the
   buffer's end, in fields of 64, 32, 64, 64 and 204 bytes. No caller text reaches these fields. */
unsigned char *create_not_blobentry(const char *key, const char *nspace)
{
    static unsigned char sendPacket[CREATE_REQUEST_SIZE];
    put_header(sendPacket, CREATE_REQUEST_SIZE, COMMAND_BLOB, OP_CREATE, 0);
    put_name_pair(sendPacket, key, nspace);
    put_u8(sendPacket, 60, 2);
    put_text(sendPacket, 64, 128 - 64, "text/plain");
    put_text(sendPacket, 128, 160 - 128, "ascii");
    put_text(sendPacket, 160, 224 - 160, "12345");
    put_text(sendPacket, 224, 288 - 224, "python");
    put_text(sendPacket, 288, CREATE_REQUEST_SIZE - 288, "test data");
    return sendPacket;
}

/* Bytes 60 to 123 lie between the name pair and the offset. This builder never writes them, so
   they stay zero. */
unsigned char *write_fragment(uint32_t offset, uint32_t count, const char *key, const char *nspace)
{
    static unsigned char sendPacket[WRITE_REQUEST_SIZE];
    /* For a full 3928-byte fragment, the length field reads 3928 + 196 = 4124. */
    put_header(sendPacket, count + WRITE_REQUEST_SIZE, COMMAND_BLOB, OP_WRITE, 0);
    put_name_pair(sendPacket, key, nspace);
    put_u32(sendPacket, 124, offset);
    put_u32(sendPacket, 128, count);
    return sendPacket;
}

/* Offset and count sit right after the name pair, at bytes 60 and 64. The rest of the buffer, up
   to byte 132, stays zero. */
unsigned char *read_fragment(uint32_t offset, uint32_t count, const char *key, const char *nspace)
{
    static unsigned char sendPacket[READ_REQUEST_SIZE];
    /* The length counts the requested bytes as well: reading 4064 bytes gives 4064 + 132 = 4196. */
    put_header(sendPacket, count + READ_REQUEST_SIZE, COMMAND_BLOB, OP_READ, 0);
    put_name_pair(sendPacket, key, nspace);
    put_u32(sendPacket, 60, offset);
    put_u32(sendPacket, 64, count);
    return sendPacket;
}

unsigned char *get_info(const char *key, const char *nspace)
{
    static unsigned char sendPacket[INFO_REQUEST_SIZE];
    put_header(sendPacket, INFO_REQUEST_SIZE, COMMAND_BLOB, OP_INFO, 0);
    put_name_pair(sendPacket, key, nspace);
    return sendPacket;
}

unsigned char *delete_blob(const char *key, const char *nspace)
{
    static unsigned char sendPacket[DELETE_REQUEST_SIZE];
    /* The length field says 64, while the buffer holds 124 bytes. Bytes 60 to 123 are never
       written and stay zero. */
    put_header(sendPacket, NAME_PAIR_PACKET_LENGTH, COMMAND_BLOB, OP_DELETE, 0);
    put_name_pair(sendPacket, key, nspace);
    return sendPacket;
}

unsigned char *finalize_blob(const char *key, const char *nspace)
{
    static unsigned char sendPacket[FINALIZE_REQUEST_SIZE];
    put_header(sendPacket, NAME_PAIR_PACKET_LENGTH, COMMAND_BLOB, OP_FINALIZE, 0);
    put_name_pair(sendPacket, key, nspace);
    return sendPacket;
}

/* Writes zero in bytes 12 to 15, the namespace in bytes 16 to 27, LIST_MARKER at byte 28, and
   zeros at bytes 32 and 36. Byte 40 is never written. */
unsigned char *list_blob(const char *nspace)
{
    static unsigned char sendPacket[LIST_REQUEST_SIZE];
    /* The only builder that puts a value other than 0 (LIST_EXTRA) in header bytes 10 and 11. */
    put_header(sendPacket, LIST_REQUEST_SIZE, COMMAND_LIST, OP_LIST, LIST_EXTRA);
    put_u32(sendPacket, 12, 0);
    put_text(sendPacket, 16, LIST_NAMESPACE_FIELD, nspace);
    put_u32(sendPacket, 28, LIST_MARKER);
    put_u32(sendPacket, 32, 0);
    put_u32(sendPacket, 36, 0);
    return sendPacket;
}
