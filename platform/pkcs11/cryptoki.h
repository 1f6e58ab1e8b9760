#pragma once
// Our own Cryptoki (PKCS#11 v2.40) declarations for the native Linux ABI:
// natural alignment and CK_ULONG as unsigned long. Only what the program and
// its test module use is spelt out; the function list keeps every slot in the
// standard's order so that its layout matches any module.
#include <cstdint>

extern "C" {

typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_BBOOL;
typedef unsigned long CK_ULONG;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_NOTIFICATION;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_CERTIFICATE_TYPE;

struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

struct CK_TOKEN_INFO {
    CK_BYTE label[32]; // blank padded
    CK_BYTE manufacturerID[32];
    CK_BYTE model[16];
    CK_BYTE serialNumber[16];
    CK_FLAGS flags;
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    CK_BYTE utcTime[16];
};

struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    void* pValue;
    CK_ULONG ulValueLen;
};

struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    void* pParameter;
    CK_ULONG ulParameterLen;
};

typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE, CK_NOTIFICATION, void*);
typedef CK_RV (*CK_UNUSED_FUNCTION)(); // a slot the program never calls

struct CK_FUNCTION_LIST {
    CK_VERSION version;
    CK_RV (*C_Initialize)(void* initArgs);
    CK_RV (*C_Finalize)(void* reserved);
    CK_UNUSED_FUNCTION C_GetInfo;
    CK_RV (*C_GetFunctionList)(CK_FUNCTION_LIST** list);
    CK_RV (*C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID* slots, CK_ULONG* count);
    CK_UNUSED_FUNCTION C_GetSlotInfo;
    CK_RV (*C_GetTokenInfo)(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
    CK_UNUSED_FUNCTION C_GetMechanismList;
    CK_UNUSED_FUNCTION C_GetMechanismInfo;
    CK_UNUSED_FUNCTION C_InitToken;
    CK_UNUSED_FUNCTION C_InitPIN;
    CK_UNUSED_FUNCTION C_SetPIN;
    CK_RV(*C_OpenSession)
    (CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify, CK_SESSION_HANDLE* session);
    CK_RV (*C_CloseSession)(CK_SESSION_HANDLE session);
    CK_UNUSED_FUNCTION C_CloseAllSessions;
    CK_UNUSED_FUNCTION C_GetSessionInfo;
    CK_UNUSED_FUNCTION C_GetOperationState;
    CK_UNUSED_FUNCTION C_SetOperationState;
    CK_RV (*C_Login)(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_BYTE* pin, CK_ULONG pinLen);
    CK_RV (*C_Logout)(CK_SESSION_HANDLE session);
    CK_UNUSED_FUNCTION C_CreateObject;
    CK_UNUSED_FUNCTION C_CopyObject;
    CK_UNUSED_FUNCTION C_DestroyObject;
    CK_UNUSED_FUNCTION C_GetObjectSize;
    CK_RV(*C_GetAttributeValue)
    (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* tmpl, CK_ULONG count);
    CK_UNUSED_FUNCTION C_SetAttributeValue;
    CK_RV (*C_FindObjectsInit)(CK_SESSION_HANDLE session, CK_ATTRIBUTE* tmpl, CK_ULONG count);
    CK_RV(*C_FindObjects)
    (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount, CK_ULONG* count);
    CK_RV (*C_FindObjectsFinal)(CK_SESSION_HANDLE session);
    CK_UNUSED_FUNCTION C_EncryptInit;
    CK_UNUSED_FUNCTION C_Encrypt;
    CK_UNUSED_FUNCTION C_EncryptUpdate;
    CK_UNUSED_FUNCTION C_EncryptFinal;
    CK_UNUSED_FUNCTION C_DecryptInit;
    CK_UNUSED_FUNCTION C_Decrypt;
    CK_UNUSED_FUNCTION C_DecryptUpdate;
    CK_UNUSED_FUNCTION C_DecryptFinal;
    CK_RV (*C_DigestInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism);
    CK_RV(*C_Digest)
    (CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* digest, CK_ULONG* digestLen);
    CK_UNUSED_FUNCTION C_DigestUpdate;
    CK_UNUSED_FUNCTION C_DigestKey;
    CK_UNUSED_FUNCTION C_DigestFinal;
    CK_RV (*C_SignInit)(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV(*C_Sign)
    (CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* signature, CK_ULONG* signatureLen);
    CK_UNUSED_FUNCTION C_SignUpdate;
    CK_UNUSED_FUNCTION C_SignFinal;
    CK_UNUSED_FUNCTION C_SignRecoverInit;
    CK_UNUSED_FUNCTION C_SignRecover;
    CK_UNUSED_FUNCTION C_VerifyInit;
    CK_UNUSED_FUNCTION C_Verify;
    CK_UNUSED_FUNCTION C_VerifyUpdate;
    CK_UNUSED_FUNCTION C_VerifyFinal;
    CK_UNUSED_FUNCTION C_VerifyRecoverInit;
    CK_UNUSED_FUNCTION C_VerifyRecover;
    CK_UNUSED_FUNCTION C_DigestEncryptUpdate;
    CK_UNUSED_FUNCTION C_DecryptDigestUpdate;
    CK_UNUSED_FUNCTION C_SignEncryptUpdate;
    CK_UNUSED_FUNCTION C_DecryptVerifyUpdate;
    CK_UNUSED_FUNCTION C_GenerateKey;
    CK_UNUSED_FUNCTION C_GenerateKeyPair;
    CK_UNUSED_FUNCTION C_WrapKey;
    CK_UNUSED_FUNCTION C_UnwrapKey;
    CK_UNUSED_FUNCTION C_DeriveKey;
    CK_UNUSED_FUNCTION C_SeedRandom;
    CK_UNUSED_FUNCTION C_GenerateRandom;
    CK_UNUSED_FUNCTION C_GetFunctionStatus;
    CK_UNUSED_FUNCTION C_CancelFunction;
    CK_UNUSED_FUNCTION C_WaitForSlotEvent;
};

typedef CK_RV (*CK_C_GetFunctionList)(CK_FUNCTION_LIST** list);

} // extern "C"

// Values used by the program and its test module.
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x0000;
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x0003;
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x0011;
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x0102;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PUBLIC_KEY_INFO = 0x0129;
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 1;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 2;
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 3;
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x2;
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x4;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x400;
inline constexpr CK_USER_TYPE CKU_USER = 1;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410 = 0x1201;
// GOST R 34.10/34.11-2012 mechanisms of the TC 26 extension that GOST tokens implement.
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3410_512 = 0xD4321006;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_256 = 0xD4321012;
inline constexpr CK_MECHANISM_TYPE CKM_GOSTR3411_12_512 = 0xD4321013;
inline constexpr CK_RV CKR_OK = 0;
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x7;
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x21;
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x54;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x60;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x70;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x82;
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x90;
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x91;
inline constexpr CK_RV CKR_PIN_INCORRECT = 0xA0;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x3;
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100;
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150;
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190;
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;

static_assert(sizeof(CK_ATTRIBUTE) == 24 && sizeof(CK_MECHANISM) == 24, "native LP64 Cryptoki layout");
static_assert(sizeof(CK_FUNCTION_LIST) == 8 + 68 * sizeof(void*), "function list has 68 slots");
