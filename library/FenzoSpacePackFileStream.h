#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** An input stream over a regular file that refuses everything else.

    The file is opened without following a final symbolic link and without blocking, then checked
    to be a regular file, so a FIFO or device named like a pack file is refused at once instead of
    blocking the reader. The stream counts reads that returned fewer bytes than asked for, which
    lets a caller notice a file that is shorter than its own header claims (the framework's audio
    readers pad such files with silence).

    One thread uses a stream at a time.
*/
class FenzoSpacePackFileStream final : public juce::InputStream
{
public:
    explicit FenzoSpacePackFileStream (const juce::File& file);
    ~FenzoSpacePackFileStream() override;

    /** True when the file was opened and is a regular file. */
    bool openedOk() const noexcept                 { return descriptor >= 0; }

    /** Reads that returned fewer bytes than requested since the last resetReadCounts. */
    int getShortReadCount() const noexcept         { return shortReads; }
    void resetReadCounts() noexcept                { shortReads = 0; }

    //==============================================================================
    juce::int64 getTotalLength() override          { return totalLength; }
    bool isExhausted() override                    { return position >= totalLength; }
    juce::int64 getPosition() override             { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    int descriptor = -1;
    juce::int64 totalLength = 0;
    juce::int64 position = 0;
    int shortReads = 0;

    JUCE_DECLARE_NON_COPYABLE (FenzoSpacePackFileStream)
};
} // namespace rfenzo
