// Each Windows binary carries the release it belongs to in its version
// resource (Explorer's Details tab, installers), the same release the
// header names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "halvic.h"

namespace {

// The binaries are built into the folder of this test program.
std::wstring BesideThisProgram(const std::wstring &name) {
    std::vector<wchar_t> path(MAX_PATH * 4);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::wstring Widen(const std::string &text) { return std::wstring(text.begin(), text.end()); }

TEST(WindowsVersionResource, EveryBinaryNamesTheHeadersRelease) {
    for (const char *name : {"Halvic.dll", "Drovet.exe", "halvic-server.exe", "halvic-monitor.exe"}) {
        SCOPED_TRACE(name);
        const std::wstring path = BesideThisProgram(Widen(name));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
        std::vector<unsigned char> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedSize));
        ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), HALVIC_VERSION_MAJOR);
        EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), HALVIC_VERSION_MINOR);
        EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), HALVIC_VERSION_PATCH);
        EXPECT_EQ(fixed->dwFileType, std::string(name).find(".dll") != std::string::npos
                                         ? static_cast<DWORD>(VFT_DLL)
                                         : static_cast<DWORD>(VFT_APP));

        wchar_t *text = nullptr;
        UINT textLength = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                   reinterpret_cast<void **>(&text), &textLength));
        EXPECT_EQ(std::wstring(text), Widen(HALVIC_VERSION_STRING));
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                                   reinterpret_cast<void **>(&text), &textLength));
        EXPECT_EQ(std::wstring(text), Widen(name));
    }
}

}  // namespace
