// The functions of Microsoft's C++ library that its headers declare without
// an import (no _CRTIMP2): they are not in msvcp140.dll but in the static
// part of the library's import library (msvcprt.lib), which links them into
// each module. Written over the Windows API from their declarations and
// callers in the library's headers (<__msvc_system_error_abi.hpp>,
// <xfilesystem_abi.h> and <filesystem>, <xthreads.h>, <xfacet> and
// <xlocale>), for the functions this project's modules use.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <__msvc_system_error_abi.hpp>
#include <xfacet>
#include <xfilesystem_abi.h>
#include <xthreads.h>

// The code page of the C runtime's locale (ucrtbase.dll; the Universal
// CRT's <locale.h> declares it).
extern "C" _ACRTIMP UINT __cdecl ___lc_codepage_func(void);

namespace {
bool Has(__std_fs_stats_flags flags, __std_fs_stats_flags flag) {
    return (static_cast<unsigned long>(flags) & static_cast<unsigned long>(flag)) != 0;
}

__std_win_error LastError() {
    return static_cast<__std_win_error>(GetLastError());
}

long long FileTime(FILETIME const& time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// What the file at `path` (the link itself with FILE_FLAG_OPEN_REPARSE_POINT
// in `flags`) says of itself through an open handle.
__std_win_error FileInformation(wchar_t const* path, DWORD flags, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE const file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    BOOL const ok = GetFileInformationByHandle(file, info);
    __std_win_error const error = ok ? __std_win_error::_Success : LastError();
    CloseHandle(file);
    return error;
}

bool IsDirectory(wchar_t const* path) {
    DWORD const attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE FindHandle(__std_fs_dir_handle handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

__std_fs_convert_result Converted(int length) {
    if (length == 0) {
        return {0, LastError()};
    }
    return {length, __std_win_error::_Success};
}

// The facets that std::use_facet created for this module, released when
// the module's statics are torn down (after those of the code that used
// them: this object is initialised in the library's segment, before
// theirs).
class FacetRegistry {
public:
    FacetRegistry() = default;
    FacetRegistry(FacetRegistry const&) = delete;
    FacetRegistry& operator=(FacetRegistry const&) = delete;
    ~FacetRegistry() {
        while (head_ != nullptr) {
            Node* const node = head_;
            head_ = node->next;
            delete node->facet->_Decref();
            delete node;
        }
    }
    void Add(std::_Facet_base* facet) {
        head_ = new Node{head_, facet};
    }

private:
    struct Node {
        Node* next;
        std::_Facet_base* facet;
    };
    Node* head_ = nullptr;
};
#pragma init_seg(lib)
FacetRegistry facet_registry;
}  // namespace

// Called by std::use_facet under the locale lock.
void __cdecl std::_Facet_Register(_Facet_base* const facet) {
    facet_registry.Add(facet);
}

extern "C" {

// std::shared_mutex: an SRW lock, which _Smtx_t is the size of.
static_assert(sizeof(_Smtx_t) == sizeof(SRWLOCK));
void __cdecl _Smtx_lock_exclusive(_Smtx_t* const smtx) {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(smtx));
}
void __cdecl _Smtx_lock_shared(_Smtx_t* const smtx) {
    AcquireSRWLockShared(reinterpret_cast<PSRWLOCK>(smtx));
}
int __cdecl _Smtx_try_lock_exclusive(_Smtx_t* const smtx) {
    return TryAcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(smtx));
}
int __cdecl _Smtx_try_lock_shared(_Smtx_t* const smtx) {
    return TryAcquireSRWLockShared(reinterpret_cast<PSRWLOCK>(smtx));
}
void __cdecl _Smtx_unlock_exclusive(_Smtx_t* const smtx) {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(smtx));
}
void __cdecl _Smtx_unlock_shared(_Smtx_t* const smtx) {
    ReleaseSRWLockShared(reinterpret_cast<PSRWLOCK>(smtx));
}

size_t __stdcall __std_get_string_size_without_trailing_whitespace(char const* const str, size_t size) noexcept {
    while (size != 0) {
        char const last = str[size - 1];
        if (last != ' ' && last != '\t' && last != '\r' && last != '\n') {
            break;
        }
        --size;
    }
    return size;
}

// The message of a Windows error code, from the system's message table, in
// a buffer that __std_system_error_deallocate_message frees (also after a
// result of 0).
size_t __stdcall __std_system_error_allocate_message(unsigned long const message_id, char** const ptr_str) noexcept {
    DWORD const chars = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        message_id, 0, reinterpret_cast<char*>(ptr_str), 0, nullptr);
    if (chars == 0 || *ptr_str == nullptr) {
        return 0;
    }
    return __std_get_string_size_without_trailing_whitespace(*ptr_str, chars);
}

void __stdcall __std_system_error_deallocate_message(char* const str) noexcept {
    LocalFree(str);
}

// An existing directory is no error (nothing created); an existing file of
// another kind is.
__std_fs_create_directory_result __stdcall __std_fs_create_directory(wchar_t const* const new_directory) noexcept {
    if (CreateDirectoryW(new_directory, nullptr)) {
        return {true, __std_win_error::_Success};
    }
    __std_win_error const error = LastError();
    if (error == __std_win_error::_Already_exists) {
        DWORD const attributes = GetFileAttributesW(new_directory);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return {false, __std_win_error::_Success};
        }
    }
    return {false, error};
}

// The requested facts about a path. The file's attribute data serves when
// neither the link count nor the reparse tag is asked for and the path is
// no reparse point to follow; otherwise the file is opened (the link
// itself, or what it points at with _Follow_symlinks).
__std_win_error __stdcall __std_fs_get_stats(wchar_t const* const path, __std_fs_stats* const stats,
                                             __std_fs_stats_flags const flags,
                                             __std_fs_file_attr const symlink_attribute_hint) noexcept {
    bool const follow = Has(flags, __std_fs_stats_flags::_Follow_symlinks);
    bool const needs_handle = Has(flags, __std_fs_stats_flags::_Link_count);
    bool const hinted_plain = symlink_attribute_hint != __std_fs_file_attr::_Invalid &&
                              (static_cast<unsigned long>(symlink_attribute_hint) & FILE_ATTRIBUTE_REPARSE_POINT) == 0;

    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        return LastError();
    }
    bool const reparse_point = !hinted_plain && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;

    stats->_Attributes = static_cast<__std_fs_file_attr>(data.dwFileAttributes);
    stats->_File_size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stats->_Last_write_time = FileTime(data.ftLastWriteTime);
    stats->_Link_count = 1;
    stats->_Reparse_point_tag = __std_fs_reparse_tag::_None;

    if (needs_handle || (follow && reparse_point)) {
        BY_HANDLE_FILE_INFORMATION info = {};
        __std_win_error const error = FileInformation(path, follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, &info);
        if (error != __std_win_error::_Success) {
            return error;
        }
        stats->_Attributes = static_cast<__std_fs_file_attr>(info.dwFileAttributes);
        stats->_File_size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        stats->_Last_write_time = FileTime(info.ftLastWriteTime);
        stats->_Link_count = info.nNumberOfLinks;
    }

    if (Has(flags, __std_fs_stats_flags::_Reparse_tag) && reparse_point && !follow) {
        WIN32_FIND_DATAW find = {};
        HANDLE const search = FindFirstFileW(path, &find);
        if (search == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        FindClose(search);
        stats->_Reparse_point_tag = static_cast<__std_fs_reparse_tag>(find.dwReserved0);
    }

    stats->_Available = static_cast<__std_fs_stats_flags>(static_cast<unsigned long>(flags) &
                                                          ~static_cast<unsigned long>(__std_fs_stats_flags::_Follow_symlinks));
    return __std_win_error::_Success;
}

// The code page of narrow paths: UTF-8 when the C runtime's locale is
// UTF-8, else the ANSI code page.
__std_code_page __stdcall __std_fs_code_page() noexcept {
    return ___lc_codepage_func() == CP_UTF8 ? __std_code_page::_Utf8 : __std_code_page::_Acp;
}

__std_fs_convert_result __stdcall __std_fs_convert_narrow_to_wide(__std_code_page const code_page,
                                                                  char const* const input, int const input_len,
                                                                  wchar_t* const output, int const output_len) noexcept {
    return Converted(MultiByteToWideChar(static_cast<UINT>(code_page), MB_ERR_INVALID_CHARS, input, input_len, output,
                                         output_len));
}

// Fails on a character the code page cannot represent.
__std_fs_convert_result __stdcall __std_fs_convert_wide_to_narrow(__std_code_page const code_page,
                                                                  wchar_t const* const input, int const input_len,
                                                                  char* const output, int const output_len) noexcept {
    if (code_page == __std_code_page::_Utf8) {
        return Converted(
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, input, input_len, output, output_len, nullptr, nullptr));
    }
    BOOL used_default = FALSE;
    int const length = WideCharToMultiByte(static_cast<UINT>(code_page), WC_NO_BEST_FIT_CHARS, input, input_len, output,
                                           output_len, nullptr, &used_default);
    if (length != 0 && used_default) {
        return {0, static_cast<__std_win_error>(ERROR_NO_UNICODE_TRANSLATION)};
    }
    return Converted(length);
}

// Replaces a character the code page cannot represent.
__std_fs_convert_result __stdcall __std_fs_convert_wide_to_narrow_replace_chars(__std_code_page const code_page,
                                                                                wchar_t const* const input,
                                                                                int const input_len, char* const output,
                                                                                int const output_len) noexcept {
    DWORD const flags = code_page == __std_code_page::_Utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    return Converted(WideCharToMultiByte(static_cast<UINT>(code_page), flags, input, input_len, output, output_len,
                                         nullptr, nullptr));
}

__std_win_error __stdcall __std_fs_directory_iterator_open(wchar_t const* const path_spec,
                                                           __std_fs_dir_handle* const handle,
                                                           __std_fs_find_data* const results) noexcept {
    static_assert(sizeof(__std_fs_find_data) == sizeof(WIN32_FIND_DATAW));
    __std_fs_directory_iterator_close(*handle);
    HANDLE const search = FindFirstFileExW(path_spec, FindExInfoBasic, reinterpret_cast<WIN32_FIND_DATAW*>(results),
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        *handle = __std_fs_dir_handle::_Invalid;
        return LastError();
    }
    *handle = static_cast<__std_fs_dir_handle>(reinterpret_cast<intptr_t>(search));
    return __std_win_error::_Success;
}

__std_win_error __stdcall __std_fs_directory_iterator_advance(__std_fs_dir_handle const handle,
                                                              __std_fs_find_data* const results) noexcept {
    if (FindNextFileW(FindHandle(handle), reinterpret_cast<WIN32_FIND_DATAW*>(results))) {
        return __std_win_error::_Success;
    }
    return LastError();
}

void __stdcall __std_fs_directory_iterator_close(__std_fs_dir_handle const handle) noexcept {
    if (handle != __std_fs_dir_handle::_Invalid) {
        FindClose(FindHandle(handle));
    }
}

// A file that does not exist is no error (nothing removed). A read-only
// file is removed too.
__std_fs_remove_result __stdcall __std_fs_remove(wchar_t const* const target) noexcept {
    DWORD const attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        __std_win_error const error = LastError();
        if (error == __std_win_error::_File_not_found || error == __std_win_error::_Path_not_found) {
            return {false, __std_win_error::_Success};
        }
        return {false, error};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return RemoveDirectoryW(target) ? __std_fs_remove_result{true, __std_win_error::_Success}
                                        : __std_fs_remove_result{false, LastError()};
    }
    if (!DeleteFileW(target)) {
        __std_win_error const error = LastError();
        if (error != __std_win_error::_Access_denied || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
            !SetFileAttributesW(target, attributes & ~FILE_ATTRIBUTE_READONLY) || !DeleteFileW(target)) {
            return {false, error};
        }
    }
    return {true, __std_win_error::_Success};
}

// What std::filesystem::equivalent compares: the volume and the file's index
// on it.
__std_win_error __stdcall __std_fs_get_file_id(__std_fs_file_id* const id, wchar_t const* const path) noexcept {
    BY_HANDLE_FILE_INFORMATION info = {};
    __std_win_error const error = FileInformation(path, 0, &info);
    if (error == __std_win_error::_Success) {
        *id = __std_fs_file_id{};
        id->_Volume_serial_number = info.dwVolumeSerialNumber;
        DWORD const index[2] = {info.nFileIndexLow, info.nFileIndexHigh};
        static_assert(sizeof(index) <= sizeof(id->_Id));
        memcpy(id->_Id, index, sizeof(index));
    }
    return error;
}

// The temporary folder with its trailing separator; _Max when the folder
// named there is no directory.
__std_ulong_and_error __stdcall __std_fs_get_temp_path(wchar_t* const target) noexcept {
    DWORD const length = GetTempPathW(static_cast<DWORD>(__std_fs_temp_path_max), target);
    if (length == 0) {
        return {0, LastError()};
    }
    if (!IsDirectory(target)) {
        return {length, __std_win_error::_Max};
    }
    return {length, __std_win_error::_Success};
}

// Copies a regular file. An existing target is an error unless the options
// say to skip it, to overwrite it, or to overwrite it when the source is
// newer.
__std_fs_copy_file_result __stdcall __std_fs_copy_file(wchar_t const* const source, wchar_t const* const target,
                                                       __std_fs_copy_options const options) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA target_data = {};
    if (GetFileAttributesExW(target, GetFileExInfoStandard, &target_data)) {
        auto const existing = static_cast<__std_fs_copy_options>(static_cast<int>(options) &
                                                                 static_cast<int>(__std_fs_copy_options::_Existing_mask));
        if (existing == __std_fs_copy_options::_Skip_existing) {
            return {false, __std_win_error::_Success};
        }
        if (existing == __std_fs_copy_options::_Update_existing) {
            WIN32_FILE_ATTRIBUTE_DATA source_data = {};
            if (!GetFileAttributesExW(source, GetFileExInfoStandard, &source_data)) {
                return {false, LastError()};
            }
            if (CompareFileTime(&source_data.ftLastWriteTime, &target_data.ftLastWriteTime) <= 0) {
                return {false, __std_win_error::_Success};
            }
        } else if (existing != __std_fs_copy_options::_Overwrite_existing) {
            return {false, __std_win_error::_File_exists};
        }
    }
    if (!CopyFileW(source, target, FALSE)) {
        return {false, LastError()};
    }
    return {true, __std_win_error::_Success};
}

}  // extern "C"
