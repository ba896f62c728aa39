/*
 * Converts 16-bit little-endian PCM that arrives split at arbitrary byte boundaries into 16 kHz
 * mono int16 samples. Each convert call runs up to three stages: downmix averages the channels of
 * every whole frame, lowPass applies a box filter when the input rate is above 16 kHz, and linear
 * interpolation resamples. Leftover bytes, filter history, the last input sample and the input and
 * output counters all carry over between calls. Because of that carried state, the output does not
 * depend on where the stream was cut, but calls must come in stream order on one object.
 */
#include "server/speech/pcm_converter.h"

#include <algorithm>
#include <cmath>

namespace speech {

// Channels is raised to at least 1, so frameBytes and the channel average are never zero. m_step
// is input samples per output sample: 48000 gives 3.0 and 8000 gives 0.5.
PcmConverter::PcmConverter(int sampleRate, int channels)
    : m_rate(sampleRate), m_channels(std::max(1, channels)), m_step(double(sampleRate) / kTargetRate) {}

std::vector<float> PcmConverter::downmix(const QByteArray& bytes) {
    m_partial.append(bytes);
    // Stereo gives 4-byte frames. If 10 bytes are buffered, they make 2 frames, and the remaining
    // 2 bytes wait in m_partial for the next call.
    const qsizetype frameBytes = 2 * m_channels;
    const qsizetype frames = m_partial.size() / frameBytes;
    std::vector<float> mono(static_cast<size_t>(frames));
    const auto* data = reinterpret_cast<const unsigned char*>(m_partial.constData());
    for (qsizetype f = 0; f < frames; ++f) {
        int sum = 0;
        for (int c = 0; c < m_channels; ++c) {
            const qsizetype at = f * frameBytes + 2 * c;
            // The low and high bytes are joined, and the 16 bits are then read as signed, so bytes
            // 0xFF 0xFF give -1.
            sum += int16_t(uint16_t(data[at] | (data[at + 1] << 8)));
        }
        // The average of int16 values stays within the int16 range.
        mono[static_cast<size_t>(f)] = float(sum) / float(m_channels);
    }
    // Only the consumed frames are dropped, so a frame cut mid-sample is completed by the next
    // call's bytes.
    m_partial.remove(0, frames * frameBytes);
    return mono;
}

std::vector<float> PcmConverter::lowPass(const std::vector<float>& samples) {
    // A moving average as wide as the decimation step keeps most of what
    // would otherwise fold back below 8 kHz; speech energy is far below that.
    const size_t width = size_t(std::ceil(m_step));
    if (width <= 1) return samples;
    // The history is prepended so that windows reach back across the previous call's boundary.
    std::vector<float> joined = m_boxHistory;
    joined.insert(joined.end(), samples.begin(), samples.end());
    std::vector<float> out(samples.size());
    const size_t offset = m_boxHistory.size();
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t end = offset + i + 1;
        // Near stream start there is too little history, so the early outputs average fewer
        // samples instead of padding with zeros.
        const size_t begin = end >= width ? end - width : 0;
        float sum = 0.0f;
        for (size_t k = begin; k < end; ++k) sum += joined[k];
        out[i] = sum / float(end - begin);
    }
    // This keeps the width-1 newest inputs, which is the furthest any later window reaches back.
    const size_t keep = std::min(width - 1, joined.size());
    m_boxHistory.assign(joined.end() - std::ptrdiff_t(keep), joined.end());
    return out;
}

std::vector<int16_t> PcmConverter::convert(const QByteArray& bytes) {
    std::vector<float> mono = downmix(bytes);
    // No resampling is needed here; the averaged values are only rounded to integers.
    if (m_rate == kTargetRate) {
        std::vector<int16_t> out(mono.size());
        std::transform(mono.begin(), mono.end(), out.begin(),
                       [](float s) { return int16_t(std::lround(s)); });
        return out;
    }
    if (m_step > 1.0) mono = lowPass(mono);

    // Linear interpolation over [previous, mono...]. Positions are kept as
    // whole numbers (output n sits at input n * rate / 16000), so the result
    // does not depend on how the stream was split into frames.
    std::vector<float> input;
    input.reserve(mono.size() + 1);
    // The previous call's last sample becomes input[0], so outputs falling between two calls can
    // still be interpolated.
    if (m_havePrevious) input.push_back(m_previous);
    input.insert(input.end(), mono.begin(), mono.end());
    std::vector<int16_t> out;
    if (input.empty()) return out;
    out.reserve(size_t(double(input.size()) / m_step) + 1);
    const auto available = qint64(input.size());
    while (true) {
        const qint64 scaled = m_produced * m_rate;
        // Output n lies at absolute input position n*rate/16000, and m_base is the absolute index
        // of input[0]. At 44100 Hz with n=10: scaled is 441000, the absolute index is 27, and the
        // fraction is 0.5625.
        const qint64 at = scaled / kTargetRate - m_base;
        // The right-hand neighbour has not arrived yet, so this output waits for the next call.
        if (at + 1 >= available) break;
        const double fraction = double(scaled % kTargetRate) / kTargetRate;
        const double value = input[size_t(at)] * (1.0 - fraction) + input[size_t(at + 1)] * fraction;
        out.push_back(int16_t(std::clamp(std::lround(value), -32768L, 32767L)));
        ++m_produced;
    }
    // input[available-1] becomes the next call's input[0], so the base advances by available-1.
    m_base += available - 1;
    m_previous = input.back();
    m_havePrevious = true;
    return out;
}

}  // namespace speech
