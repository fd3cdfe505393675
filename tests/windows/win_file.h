// The host's file object over a real file on disk, opened through the wide-character
// Windows API as the player host would open a song: shared reading, any path length.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "plugin/hmx_interfaces.h"

namespace wintest {

class WinFile final : public plugin::IHmxFile {
  public:
    // Opens the file; valid() tells whether that worked.
    explicit WinFile(std::u16string path);
    ~WinFile();
    WinFile(const WinFile&) = delete;
    WinFile& operator=(const WinFile&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    int32_t count() const { return count_; }

    plugin::HmxStatus HMX_CALL QueryInterface(const plugin::HmxGuid& iid, void** out) override;
    uint32_t HMX_CALL AddRef() override { return ++count_; }
    uint32_t HMX_CALL Release() override { return --count_; }  // owned by the test
    uint32_t HMX_CALL Read(void* buffer, uint32_t count) override;
    int32_t HMX_CALL Seek(int64_t offset, uint32_t origin) override;
    uint64_t HMX_CALL GetSize() override;
    uint64_t HMX_CALL Tell() override;
    int32_t HMX_CALL GetFileName(char16_t* buffer, uint32_t capacity) override;
    int32_t HMX_CALL GetRealFileName(const char16_t** path) override;

  private:
    std::u16string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::atomic<int32_t> count_{1};
};

}  // namespace wintest
