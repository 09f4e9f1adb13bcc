#pragma once
// Numbers of SFTP version 3 (draft-ietf-secsh-filexfer-02) and of the OpenSSH extensions
// the client uses. Every packet on the wire is: uint32 length, byte type, then for every
// message but INIT and VERSION a uint32 request id; integers are big-endian.
#include <cstddef>
#include <cstdint>

namespace orben::sftp {

inline constexpr std::uint32_t VERSION = 3;

enum PacketType : std::uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_FSETSTAT = 10,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_READLINK = 19,
    FXP_SYMLINK = 20,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
    FXP_EXTENDED_REPLY = 201,
};

// Status codes. Version 3 defines 0-8; the later ones come from later drafts, which some
// servers send anyway.
enum Status : std::uint32_t {
    FX_OK = 0,
    FX_EOF = 1,
    FX_NO_SUCH_FILE = 2,
    FX_PERMISSION_DENIED = 3,
    FX_FAILURE = 4,
    FX_BAD_MESSAGE = 5,
    FX_NO_CONNECTION = 6,
    FX_CONNECTION_LOST = 7,
    FX_OP_UNSUPPORTED = 8,
    FX_INVALID_HANDLE = 9,
    FX_NO_SUCH_PATH = 10,
    FX_FILE_ALREADY_EXISTS = 11,
    FX_WRITE_PROTECT = 12,
    FX_NO_MEDIA = 13,
    FX_NO_SPACE_ON_FILESYSTEM = 14,
    FX_QUOTA_EXCEEDED = 15,
    FX_UNKNOWN_PRINCIPAL = 16,
    FX_LOCK_CONFLICT = 17,
    FX_DIR_NOT_EMPTY = 18,
    FX_NOT_A_DIRECTORY = 19,
    FX_INVALID_FILENAME = 20,
    FX_LINK_LOOP = 21,
};

// pflags of OPEN.
enum OpenFlag : std::uint32_t {
    FXF_READ = 0x01,
    FXF_WRITE = 0x02,
    FXF_APPEND = 0x04,
    FXF_CREAT = 0x08,
    FXF_TRUNC = 0x10,
    FXF_EXCL = 0x20,
};

// flags of an attribute record.
enum AttrFlag : std::uint32_t {
    ATTR_SIZE = 0x01,
    ATTR_UIDGID = 0x02,
    ATTR_PERMISSIONS = 0x04,
    ATTR_ACMODTIME = 0x08,
    ATTR_EXTENDED = 0x80000000u,
};

// Type bits of the permissions field (as POSIX st_mode).
inline constexpr std::uint32_t MODE_TYPE = 0170000;
inline constexpr std::uint32_t MODE_DIR = 0040000;
inline constexpr std::uint32_t MODE_REGULAR = 0100000;
inline constexpr std::uint32_t MODE_LINK = 0120000;

// Extensions OpenSSH's sftp-server announces in VERSION.
inline constexpr const char* EXT_POSIX_RENAME = "posix-rename@openssh.com";
inline constexpr const char* EXT_STATVFS = "statvfs@openssh.com";
inline constexpr const char* EXT_FSTATVFS = "fstatvfs@openssh.com";
inline constexpr const char* EXT_HARDLINK = "hardlink@openssh.com";
inline constexpr const char* EXT_FSYNC = "fsync@openssh.com";
inline constexpr const char* EXT_LIMITS = "limits@openssh.com";

// Sizes. sftp-server takes messages up to 256 KiB and closes the channel on a larger one,
// so a write carries at most 255 KiB of data; reads ask for 252 KiB so that the DATA
// reply with its header stays well inside the same bound.
inline constexpr std::size_t MAX_READ = 252 * 1024;
inline constexpr std::size_t MAX_WRITE = 255 * 1024;
// The largest reply the client accepts; anything longer is a broken stream.
inline constexpr std::size_t MAX_REPLY = 1024 * 1024;

} // namespace orben::sftp
