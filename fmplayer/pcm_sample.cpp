#include "fmplayer/pcm_sample.h"

#include "fmplayer/pcm_wav_reader.h"
#include "platform/platform.h"

namespace fmplayer {

std::optional<std::u16string> pcm_sample_name(std::string_view name_bytes) {
    std::u16string name;
    if (!platform::decode_utf8_strict(name_bytes, name) &&
        !platform::decode_shift_jis(name_bytes, name)) {
        return std::nullopt;
    }
    // A name is a C string to the file system: whatever follows a zero byte is not part of it.
    const size_t zero = name.find(u'\0');
    if (zero != std::u16string::npos) name.resize(zero);
    if (name.size() > kPcmPathUnits) name.resize(kPcmPathUnits);
    return name;
}

std::u16string pcm_sample_path(std::u16string_view name, std::u16string_view sample_folder) {
    std::u16string own(name);
    // Songs were written on Windows: a backslash in a name is a folder separator.
    if (platform::kPathSeparator == u'/') {
        for (char16_t& c : own) {
            if (c == u'\\') c = u'/';
        }
    }
    const bool absolute = (own.size() >= 2 && own[1] == u':') ||
                          (!own.empty() && (own[0] == u'\\' || own[0] == u'/'));
    if (absolute || sample_folder.empty()) return own;
    return platform::join_path(sample_folder, own);
}

bool is_wav_path(std::u16string_view path) {
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos) return false;
    const std::u16string_view ext = path.substr(dot);
    if (ext.size() != 4) return false;
    const char16_t wanted[] = u".wav";
    for (size_t k = 0; k < 4; ++k) {
        char16_t c = ext[k];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != wanted[k]) return false;
    }
    return true;
}

bool decode_pcm_file(std::u16string_view path, PcmSample& out) {
    if (is_wav_path(path)) return read_pcm_wav(path, out);
    // The other decoders are handed only regular files: never a folder or a device.
    if (!platform::file_exists(path)) return false;
    platform::DecodedAudio audio;
    if (!platform::decode_audio_file(path, audio) || audio.samples.empty()) return false;
    out.samples = std::move(audio.samples);
    out.rate = audio.rate;
    return true;
}

}  // namespace fmplayer
