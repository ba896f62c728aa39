#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <vector>

namespace speech {

// Turns a client's little-endian 16-bit PCM, split into frames anywhere (even
// inside a sample), into the 16 kHz mono samples the recogniser takes.
class PcmConverter {
public:
    static constexpr int kTargetRate = 16000;

    PcmConverter(int sampleRate, int channels);

    std::vector<int16_t> convert(const QByteArray& bytes);

private:
    std::vector<float> downmix(const QByteArray& bytes);
    std::vector<float> lowPass(const std::vector<float>& samples);

    int m_rate;
    int m_channels;
    double m_step;                    // input samples per output sample
    QByteArray m_partial;             // bytes of an incomplete sample frame
    std::vector<float> m_boxHistory;  // last inputs of the anti-aliasing box filter
    float m_previous = 0.0f;          // last input sample, the left end of the next interpolation
    bool m_havePrevious = false;
    qint64 m_base = 0;      // input index of m_previous (of the first sample before any)
    qint64 m_produced = 0;  // output samples so far
};

}  // namespace speech
