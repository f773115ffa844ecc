// The names of the call-progress signals of the media library's tone sets.
#ifndef MEDIA_MEDIASIGNALS_H
#define MEDIA_MEDIASIGNALS_H

namespace Media {

inline constexpr const char* s_szPSTN_BUSY_TONE = "busy";
inline constexpr const char* s_szPSTN_REORDER_TONE = "reorder";
inline constexpr const char* s_szPSTN_SIT_TONE = "sit";
inline constexpr const char* s_szPSTN_RINGING_TONE = "ringing";

} // namespace Media

#endif
