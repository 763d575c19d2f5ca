/*
 * Turns the live picture and sound packets of mirror windows into MP4 files, one recording per
 * window. Stream calls keep sizes, parameter sets and sound formats cached even while nothing
 * records, so that a recording can start in the middle of a stream. A started recording has no
 * file at first: the first key frame with a known size opens the writer, and later packets are
 * timed against the first one written. Stopping takes the entry out of the table, and
 * finish_recording then completes or deletes the file. The cache lock, the sound lock and the
 * recordings lock are taken one after another, never nested.
 */
#include "mirror/recorder.hpp"

#include "base/logging.hpp"

#include <algorithm>
#include <system_error>

namespace vellumtide::desktop::mirror {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";

}  // namespace

Recorder::~Recorder() {
    for (auto& [key, recording] : m_recordings) {
        if (!recording.writer) continue;
        // The path is copied, not moved, because the log line below still reads it. The 1 is a
        // filler for the seconds, which finish_recording does not use.
        auto finished = finish_recording(StoppedRecording{recording.path, std::move(recording.writer), 1});
        logging::log(log_target, logging::Level::Info, "mirror recording ended with the program",
                     {{"path", recording.path.string()}, {"saved", finished ? "yes" : finished.error().message}});
    }
}

void Recorder::video_format(const WindowKey& key, std::uint32_t width, std::uint32_t height) {
    {
        // The size is stored whether or not anything records, since start reads it later. The
        // inner scope releases this lock before the recordings lock is taken.
        std::lock_guard lock(m_cache_mutex);
        m_sizes[key] = {width, height};
    }
    if (m_count.load() == 0 || width == 0 || height == 0) return;
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    // Once the file is open its track size is fixed, so a later size change reaches only the
    // cache.
    if (found == m_recordings.end() || found->second.state != State::Created) return;
    found->second.width = width;
    found->second.height = height;
}

void Recorder::video_packet(const WindowKey& key, bool key_flag, std::uint64_t timestamp_us,
                            std::span<const std::uint8_t> data) {
    // Only flagged packets touch the cache, which spares the other packets of an unrecorded stream
    // the lock.
    if (key_flag) {
        std::lock_guard lock(m_cache_mutex);
        update_parameter_sets(m_parameter_sets[key], data);
    }
    if (m_count.load() == 0 || data.empty()) return;
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    if (found == m_recordings.end()) return;
    auto& recording = found->second;
    // Done before the checks below, so that parameter sets arriving in a packet of their own are
    // kept for the opening of the file and for later key frames.
    update_parameter_sets(recording.parameter_sets, data);
    const auto units = split_nal_units(data);
    // A packet of nothing but parameter sets holds no picture and must not become a sample. The
    // test is also true for an empty list, so data without any NAL unit is dropped here too.
    if (std::all_of(units.begin(), units.end(),
                    [](const NalUnit& u) { return u.type == nal_sps || u.type == nal_pps; }))
        return;
    const bool key_frame = key_flag || std::any_of(units.begin(), units.end(), [](const NalUnit& u) { return u.type == nal_idr; });
    if (recording.state == State::Created) {
        // Pictures before the first key frame cannot be decoded alone, so they are left out and
        // the recording stays in Created.
        if (!key_frame || recording.width == 0 || recording.height == 0) return;
        auto opened = Mp4Writer::open(recording.path,
                                      VideoTrack{recording.width, recording.height, recording_fps, recording.parameter_sets},
                                      recording.audio);
        if (!opened) {
            // Tried again at the next key frame.
            logging::log(log_target, logging::Level::Warn, "mirror recording packet failed", {{"error", opened.error().message}});
            return;
        }
        recording.writer = std::move(*opened);
        recording.state = State::Open;
        recording.audio_started = false;
    }
    write_video(recording, key_frame, timestamp_us, data);
}

void Recorder::write_video(Recording& recording, bool key, std::uint64_t timestamp_us,
                           std::span<const std::uint8_t> data) {
    // Times count from the first picture, in microseconds. With a first timestamp of 5,000,000, a
    // packet at 5,016,667 gets 16,667, and a second one with that same timestamp gets 17,667. A
    // timestamp earlier than the first starts as 0 and is then moved forward the same way.
    std::int64_t time = 0;
    if (recording.state == State::Open) {
        recording.state = State::Writing;
        recording.first_video_us = timestamp_us;
    } else if (timestamp_us > recording.first_video_us) {
        time = static_cast<std::int64_t>(std::min<std::uint64_t>(timestamp_us - recording.first_video_us, INT64_MAX / 2));
    }
    // Samples must move forward: a repeated or earlier time goes 1 ms after the last.
    if (recording.video_written > 0 && time <= recording.last_video_us) time = recording.last_video_us + 1000;
    recording.last_video_us = time;
    // At 60 per second this is 16,666 microseconds for each sample, whatever the real gap between
    // packets.
    const std::int64_t duration = 1'000'000 / std::max<std::uint32_t>(recording_fps, 1);
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> sample = data;
    // A key frame that arrives without parameter sets gets the remembered ones in front, so
    // decoding can begin at it. The joined buffer must outlive the write, as sample only points
    // into it.
    if (key && !has_parameter_sets(data) && !recording.parameter_sets.empty()) {
        joined = recording.parameter_sets;
        joined.insert(joined.end(), data.begin(), data.end());
        sample = joined;
    }
    // A failed write does not end the recording: the sample is not counted, and the next packet is
    // tried as usual.
    if (auto written = recording.writer->write_video(sample, time, duration, key); !written) {
        logging::log(log_target, logging::Level::Warn, "mirror recording packet failed", {{"error", written.error().message}});
        return;
    }
    // The first picture handed to the file: from here an orderly end leaves a recording that plays.
    if (recording.video_written == 0)
        logging::log(log_target, logging::Level::Info, "mirror recording first picture",
                     {{"file", recording.path.filename().string()}});
    ++recording.video_written;
}

void Recorder::sound_start(const WindowKey& key, std::uint32_t rate, std::uint8_t channels) {
    {
        std::lock_guard lock(m_sound_mutex);
        // Kept per phone rather than per window, and before the checks below, so a recording
        // started later can ask for it through sound_format.
        m_sound_formats[key.device] = AudioTrack{rate, channels};
    }
    if (key.window != 0 || m_count.load() == 0 || rate == 0 || channels == 0) return;
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    // A file already open keeps the sound it was opened with.
    if (found == m_recordings.end() || found->second.state != State::Created) return;
    found->second.audio = AudioTrack{rate, channels};
}

void Recorder::sound_packet(const WindowKey& key, std::uint64_t timestamp_us, std::span<const std::uint8_t> pcm) {
    if (key.window != 0 || m_count.load() == 0 || pcm.empty()) return;
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    if (found == m_recordings.end()) return;
    auto& recording = found->second;
    // Sound is dropped until a key frame has opened the file, and for the whole recording when the
    // file was opened without a sound track.
    if (recording.state == State::Created || !recording.writer || !recording.writer->has_audio()) return;
    if (!recording.audio_started) {
        recording.audio_started = true;
        // Sound has its own zero point: the first packet accepted after the file opened becomes
        // frame 0, independent of the picture timestamps.
        recording.first_audio_us = timestamp_us;
    }
    const auto track = *recording.writer->audio();
    // Two bytes per sample and channel, so a stereo frame takes 4 bytes. Less than one frame is
    // ignored.
    const std::size_t frame_bytes = std::size_t{std::max<std::uint8_t>(track.channels, 1)} * 2;
    if (pcm.size() < frame_bytes) return;
    const std::uint64_t since = timestamp_us > recording.first_audio_us ? timestamp_us - recording.first_audio_us : 0;
    // In frames; a timestamp beyond any real recording is held where it cannot overflow.
    const auto start_frame = static_cast<std::int64_t>(
        std::min<std::uint64_t>(since, std::uint64_t{1} << 40) * std::max<std::uint32_t>(track.rate, 1) / 1'000'000);
    if (auto written = recording.writer->write_audio(pcm, start_frame); !written) {
        logging::log(log_target, logging::Level::Debug, "mirror recording audio packet failed",
                     {{"error", written.error().message}});
    }
}

void Recorder::start(const WindowKey& key, std::filesystem::path path, std::optional<AudioTrack> audio,
                     std::int64_t started_unix_ms, std::pair<std::uint32_t, std::uint32_t> fallback_size) {
    Recording recording;
    recording.path = std::move(path);
    recording.started = m_now();
    recording.started_ms = started_unix_ms;
    recording.audio = key.window == 0 ? audio : std::nullopt;
    // The fallback goes in first and is overwritten below when the stream has told a usable size.
    std::tie(recording.width, recording.height) = fallback_size;
    {
        std::lock_guard lock(m_cache_mutex);
        if (auto size = m_sizes.find(key); size != m_sizes.end() && size->second.first > 0 && size->second.second > 0)
            std::tie(recording.width, recording.height) = size->second;
        // Seeds the recording with the sets seen so far, as the next key frame may come without
        // its own.
        if (auto sets = m_parameter_sets.find(key); sets != m_parameter_sets.end())
            update_parameter_sets(recording.parameter_sets, sets->second);
    }
    std::lock_guard lock(m_mutex);
    m_recordings.insert_or_assign(key, std::move(recording));
    // Stored while the lock is held, so the count follows the table. Stream calls skip all
    // recording work while it is 0.
    m_count.store(m_recordings.size());
}

std::optional<StoppedRecording> Recorder::stop(const WindowKey& key) {
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    if (found == m_recordings.end()) return std::nullopt;
    // Moving the entry out under the lock hands the writer to the caller alone: no later packet
    // can find it, so the slow finishing can run without holding up the streams.
    auto recording = std::move(found->second);
    m_recordings.erase(found);
    m_count.store(m_recordings.size());
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(m_now() - recording.started).count();
    // A recording of 0.4 seconds truncates to 0 and is reported as 1.
    return StoppedRecording{std::move(recording.path), std::move(recording.writer),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(ran, 1))};
}

std::vector<std::pair<WindowKey, StoppedRecording>> Recorder::stop_all() {
    // The keys are collected first because stop locks the same non-recursive mutex and erases from
    // the map. A recording that someone else stops in between yields nothing and is skipped.
    std::vector<WindowKey> keys;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, recording] : m_recordings) keys.push_back(key);
    }
    std::vector<std::pair<WindowKey, StoppedRecording>> stopped;
    for (const auto& key : keys)
        if (auto recording = stop(key)) stopped.emplace_back(key, std::move(*recording));
    return stopped;
}

bool Recorder::is_recording(const WindowKey& key) const {
    if (m_count.load() == 0) return false;
    std::lock_guard lock(m_mutex);
    return m_recordings.contains(key);
}

std::optional<std::int64_t> Recorder::started_ms(const WindowKey& key) const {
    if (m_count.load() == 0) return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    if (found == m_recordings.end()) return std::nullopt;
    return found->second.started_ms;
}

std::optional<AudioTrack> Recorder::sound_format(const protocol::DeviceId& device) const {
    std::lock_guard lock(m_sound_mutex);
    auto found = m_sound_formats.find(device);
    if (found == m_sound_formats.end()) return std::nullopt;
    return found->second;
}

bool Recorder::records_sound(const WindowKey& key) const {
    if (m_count.load() == 0) return false;
    std::lock_guard lock(m_mutex);
    auto found = m_recordings.find(key);
    // False until the first key frame has opened the file, even when sound was asked for.
    return found != m_recordings.end() && found->second.writer && found->second.writer->has_audio();
}

MediaResult<std::filesystem::path> finish_recording(StoppedRecording recording) {
    std::error_code ignored;
    if (!recording.writer || recording.writer->video_samples() == 0) {
        // The writer is destroyed before the removal, since some platforms refuse to delete an
        // open file. The file may not exist at all if no key frame came, so the removal error is
        // ignored.
        recording.writer.reset();
        std::filesystem::remove(recording.path, ignored);
        return std::unexpected(MediaError::empty(std::string(no_video_text)));
    }
    auto finished = recording.writer->finish();
    recording.writer.reset();
    // On a failed finish the error is passed on and the file stays on disk.
    if (!finished) return std::unexpected(std::move(finished.error()));
    return std::move(recording.path);
}

}  // namespace vellumtide::desktop::mirror
