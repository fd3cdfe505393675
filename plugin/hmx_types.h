// Plain types shared with the host: identifiers, status codes and the records the host
// reads. The records are laid out exactly as the host expects (checked below), so they
// use 4-byte packing and fixed-width fields only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plugin {

#if defined(_WIN32) && !defined(_WIN64)
#define HMX_CALL __stdcall
#else
#define HMX_CALL  // the one calling convention of 64-bit targets
#endif

using HmxStatus = int32_t;
inline constexpr HmxStatus kHmxOk = 0;
inline constexpr HmxStatus kHmxNoInterface = static_cast<HmxStatus>(0x80004002u);
inline constexpr HmxStatus kHmxInvalidArg = static_cast<HmxStatus>(0x80070057u);

// A 128-bit interface or class identifier in the usual COM layout.
struct HmxGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(HmxGuid) == 16);

constexpr bool operator==(const HmxGuid& a, const HmxGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

#pragma pack(push, 4)

// The module's description, read by the host through IHmxDecoderModule::GetModuleInfo.
struct HmxModuleInfo {
    uint32_t size;       // 104
    uint32_t value_200;  // 200
    uint32_t value_1;    // 1
    uint32_t zero_12;
    HmxGuid module_id;
    const char16_t* description;
    const char16_t* information;
    const char16_t* extensions;
    const char16_t* empty_text;
    const void* none_64;
    const void* none_72;
    uint32_t zero_80;
    uint32_t one_84;  // 1
    uint32_t zero_88;
    uint64_t zero_92;
    uint32_t zero_100;
};

// The open song as the host sees it, handed out by IHmxDecoder::Select.
struct HmxSongInfo {
    uint32_t size;        // 100
    uint32_t one_4;       // 1
    uint32_t song_count;  // 1
    uint32_t zero_12;
    uint32_t sample_rate;      // Hz; the requested-format record keeps its rate here too
    uint32_t bits_per_sample;  // 16
    uint32_t channels;         // 2
    uint32_t zero_28;
    uint64_t length_100ns;
    uint8_t zero_40[20];
    uint32_t rate_div_100;
    uint32_t one_64;  // 1
    uint8_t zero_68[32];
};

// A settings section, handed to IHmxSettingsSink::AddSection.
struct HmxSectionInfo {
    const char16_t* key;
    const char16_t* name;
    const char16_t* description;
};

// One setting, handed to IHmxSettingsSink::AddOption.
struct HmxOptionInfo {
    int32_t type;  // 0 boolean, 1 integer
    const char16_t* section;
    const char16_t* key;
    const char16_t* full_name;
    const char16_t* default_value;
    const void* none[4];
    const char16_t* description;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the host interface is 64-bit only");
static_assert(sizeof(char16_t) == 2);

static_assert(sizeof(HmxModuleInfo) == 104);
static_assert(alignof(HmxModuleInfo) == 4);
static_assert(offsetof(HmxModuleInfo, module_id) == 16);
static_assert(offsetof(HmxModuleInfo, description) == 32);
static_assert(offsetof(HmxModuleInfo, information) == 40);
static_assert(offsetof(HmxModuleInfo, extensions) == 48);
static_assert(offsetof(HmxModuleInfo, empty_text) == 56);
static_assert(offsetof(HmxModuleInfo, none_64) == 64);
static_assert(offsetof(HmxModuleInfo, none_72) == 72);
static_assert(offsetof(HmxModuleInfo, zero_80) == 80);
static_assert(offsetof(HmxModuleInfo, one_84) == 84);
static_assert(offsetof(HmxModuleInfo, zero_88) == 88);
static_assert(offsetof(HmxModuleInfo, zero_92) == 92);
static_assert(offsetof(HmxModuleInfo, zero_100) == 100);

static_assert(sizeof(HmxSongInfo) == 100);
static_assert(offsetof(HmxSongInfo, sample_rate) == 16);
static_assert(offsetof(HmxSongInfo, bits_per_sample) == 20);
static_assert(offsetof(HmxSongInfo, channels) == 24);
static_assert(offsetof(HmxSongInfo, length_100ns) == 32);
static_assert(offsetof(HmxSongInfo, rate_div_100) == 60);
static_assert(offsetof(HmxSongInfo, one_64) == 64);

static_assert(sizeof(HmxSectionInfo) == 24);

static_assert(sizeof(HmxOptionInfo) == 76);
static_assert(offsetof(HmxOptionInfo, section) == 4);
static_assert(offsetof(HmxOptionInfo, key) == 12);
static_assert(offsetof(HmxOptionInfo, full_name) == 20);
static_assert(offsetof(HmxOptionInfo, default_value) == 28);
static_assert(offsetof(HmxOptionInfo, none) == 36);
static_assert(offsetof(HmxOptionInfo, description) == 68);

}  // namespace plugin
