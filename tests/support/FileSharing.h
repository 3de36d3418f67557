// How a file open in this program looks to another program.
#pragma once

#ifdef _WIN32
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <string>

// Tries to open the file as another program would: for reading or for
// writing, letting others read and write. False (and a sharing violation
// expected) when the system refuses.
inline bool OtherCanOpen(const std::string& path, DWORD access) {
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        return false;
    }
    CloseHandle(file);
    return true;
}
#endif
