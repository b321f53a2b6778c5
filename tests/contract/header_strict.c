/*
 * kelmapi.h under a caller's strictest warnings, compiled as C and as C++
 * (tests/contract/CMakeLists.txt lists the flags).  A macro or an inline
 * function warns only where it is used, so this file uses each one of them;
 * it is compiled, never run.
 */
#include "kelmapi.h"

/* Names the header's constants in static tables, calls its inline readers and size functions, and
   folds what they give into three accumulators that the return expression reads, so that no value
   is left unused. The arithmetic means nothing; what counts is that each expression compiles
   without a warning in both languages. The function has external linkage, so this separate
   prototype keeps a missing-prototype warning from firing on the definition. */
int kelm_header_uses_everything(const uint8_t *bytes, const kelm_get_swid_msg *get_swid,
                                const kelm_swid_db_msg *db, const kelm_client_remote_msg *cr,
                                const kelm_es_remote_swid_msg *es, const kelm_isis_local_swid *isis,
                                int32_t result);

int kelm_header_uses_everything(const uint8_t *bytes, const kelm_get_swid_msg *get_swid,
                                const kelm_swid_db_msg *db, const kelm_client_remote_msg *cr,
                                const kelm_es_remote_swid_msg *es, const kelm_isis_local_swid *isis,
                                int32_t result) {
    /* The macro has to serve as an array initialiser with no more elements than
       KELM_SERVER_ADDR_LEN, and in C a static array also needs constant expressions. */
    static const uint8_t server[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    /* In C++ a braced list refuses a constant that does not fit the element type, so a negative
       opcode, or one wider than 32 bits, would fail here. Line up any change with the fixed index
       10 used below, which is the last of these eleven. */
    static const uint32_t opcodes[] = {
        KELM_OPC_ALLOCATE_FTAG,
        KELM_OPC_DELETE_FTAG,
        KELM_OPC_ALLOCATE_SWID,
        KELM_OPC_DELETE_SWID,
        KELM_OPC_GET_MY_LOCAL_SWID,
        KELM_OPC_GET_MY_LOCAL_SWID_ONLY,
        KELM_OPC_GET_SWID,
        KELM_OPC_GET_SWID_DATABASE,
        KELM_OPC_ALLOCATE_ANYCAST_SWID,
        KELM_OPC_DELETE_ANYCAST_SWID,
        KELM_OPC_CLIENT_REMOTE_QUERY,
    };
    /* Signed, unlike the other tables, so that the error codes are checked against the int32_t
       that results are carried in. */
    static const int32_t codes[] = {KELM_ERR_INVALID, KELM_ERR_NO_ENTRIES, KELM_ERR_ENTRY_STATE};
    /* Lengths, offsets, flags and an entry limit share one table only because each must convert to
       size_t without a warning; the order carries no meaning. */
    static const size_t lens[] = {
        KELM_SYSTEM_ID_LEN,
        KELM_SYSTEM_ID_TEXT_LEN,
        KELM_FTAG_LEN,
        KELM_FTAG_CONTEXT_OFF,
        KELM_FTAG_FTAG_OFF,
        KELM_FTAG_STATUS_OFF,
        KELM_FTAG_RESERVED_OFF,
        KELM_SWID_LIST_HEADER_LEN,
        KELM_SWID_LIST_ENTRY_LEN,
        KELM_SWID_LIST_SYSTEM_ID_OFF,
        KELM_SWID_LIST_REQUEST_ID_OFF,
        KELM_SWID_LIST_PARAM1_OFF,
        KELM_SWID_LIST_PARAM2_OFF,
        KELM_SWID_LIST_NUM_ENTRIES_OFF,
        KELM_SWID_LIST_NO_MALLOC_ENTRIES,
        KELM_LOCAL_SWID_LEN,
        KELM_LOCAL_SWID_SYSTEM_ID_OFF,
        KELM_LOCAL_SWID_SWID_OFF,
        KELM_LOCAL_SWID_FLAGS_OFF,
        KELM_LOCAL_SWID_FLAG,
        KELM_ISIS_LOCAL_SWID_LEN,
        KELM_ISIS_LOCAL_SWID_FLAGS_OFF,
        KELM_ISIS_LOCAL_SWID_SWID_OFF,
        KELM_ISIS_LOCAL_SWID_FLAG,
        KELM_GET_SWID_HEADER_LEN,
        KELM_GET_SWID_ENTRY_LEN,
        KELM_GET_SWID_SYSTEM_ID_OFF,
        KELM_GET_SWID_NUM_SWIDS_OFF,
        KELM_SWID_DB_HEADER_LEN,
        KELM_SWID_DB_ENTRY_LEN,
        KELM_SWID_DB_NUM_SWIDS_OFF,
        KELM_SWID_DB_ENTRY_SYSTEM_ID_OFF,
        KELM_SWID_DB_ENTRY_SWID_OFF,
        KELM_SWID_DB_ENTRY_STATE_OFF,
        KELM_CLIENT_REMOTE_HEADER_LEN,
        KELM_CLIENT_REMOTE_ENTRY_LEN,
        KELM_CLIENT_REMOTE_NUM_SWIDS_OFF,
        KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF,
        KELM_CLIENT_REMOTE_OPERATION_OFF,
        KELM_CLIENT_REMOTE_ENTRY_SYSTEM_ID_OFF,
        KELM_CLIENT_REMOTE_ENTRY_KEY_OFF,
        KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF,
        KELM_CLIENT_REMOTE_ENTRY_RANK_OFF,
        KELM_CLIENT_REMOTE_ENTRY_SWID_OFF,
        KELM_CLIENT_REMOTE_ENTRY_FLAGS_OFF,
        KELM_ES_REMOTE_HEADER_LEN,
        KELM_ES_REMOTE_ENTRY_LEN,
        KELM_ES_REMOTE_VALUE32_OFF,
        KELM_ES_REMOTE_VALUE16_OFF,
        KELM_ES_REMOTE_NUM_ENTRIES_OFF,
        KELM_FEATURE_CAP_LEN,
    };
    /* An array of char can be initialised only from a string literal here, so a version macro that
       expanded to a pointer would not compile. */
    static const char version[] = KELMAPI_VERSION_STRING;
    kelm_system_id a = kelm_read_system_id(bytes);
    kelm_system_id b = kelm_get_swid_msg_system_id(get_swid);
    /* Index 1 asks for the second entry, here and in the calls below, so a caller that did run
       this would need messages of at least two entries. */
    kelm_system_id c = kelm_swid_db_msg_system_id(db, 1);
    kelm_system_id d = kelm_client_remote_msg_system_id(cr, 1);
    /* The last element is found from the array's size, so lens can grow without a change here. */
    size_t sum = lens[0] + lens[sizeof lens / sizeof lens[0] - 1];
    /* Index 7 needs KELM_SERVER_ADDR_LEN to be at least 8. */
    uint32_t total = opcodes[0] + opcodes[10] + server[7];
    int same = kelm_system_id_equal(&a, &b) + kelm_system_id_equal(&c, &d);

    /* Each reader gets its own statement, so a warning points at one function. A result wider than
       32 bits would draw a conversion warning where that is enabled; the unsigned sum itself may
       wrap without undefined behaviour. */
    total += kelm_read_be16(bytes);
    total += kelm_read_be32(bytes);
    total += kelm_swid_list_entry(bytes, 1)[0];
    total += kelm_get_swid_msg_num_swids(get_swid);
    total += kelm_get_swid_msg_swid(get_swid, 1);
    total += kelm_swid_db_msg_num_swids(db);
    total += kelm_swid_db_msg_entry(db, 1)[0];
    total += kelm_swid_db_msg_swid(db, 1);
    total += kelm_swid_db_msg_state(db, 1);
    total += kelm_client_remote_msg_num_swids(cr);
    total += kelm_client_remote_msg_client_type(cr);
    total += kelm_client_remote_msg_operation(cr);
    total += kelm_client_remote_msg_entry(cr, 1)[0];
    total += kelm_client_remote_msg_key(cr, 1);
    total += kelm_client_remote_msg_num_peers(cr, 1);
    total += kelm_client_remote_msg_rank(cr, 1);
    total += kelm_client_remote_msg_swid(cr, 1);
    total += kelm_client_remote_msg_flags(cr, 1);
    total += kelm_es_remote_swid_msg_value32(es);
    total += kelm_es_remote_swid_msg_value16(es);
    total += kelm_es_remote_swid_msg_num_entries(es);
    total += kelm_es_remote_swid_msg_entry(es, 1)[0];
    total += kelm_isis_local_swid_swid(isis);
    /* The flag goes into the int accumulator, with the results of the equality calls. */
    same += kelm_isis_local_swid_flag(isis);

    /* The size functions are summed in a size_t, apart from the 32-bit total. */
    sum += kelm_swid_list_entries_size(1) + kelm_get_swid_msg_size(1) + kelm_swid_db_msg_size(1);
    sum += kelm_client_remote_msg_size(1) + kelm_es_remote_swid_msg_size(1);
    /* sizeof rejects an incomplete type, so this line also requires the header to define these
       three fully. */
    sum += sizeof(kelm_feature_cap) + sizeof(kelm_rsvd_ftag_status) + sizeof(kelm_endpoint);

    /* The last comparison mixes size_t with uint32_t; both are unsigned, so it raises no
       sign-compare warning. Each accumulator has to appear here, or it would be set and not used. */
    return kelm_result_name(result)[0] == codes[0] && version[0] == KELMAPI_VERSION_MAJOR &&
           KELMAPI_VERSION_MINOR + KELMAPI_VERSION_PATCH + same == 0 && sum == total;
}
