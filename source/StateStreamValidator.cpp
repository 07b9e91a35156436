#include "StateStreamValidator.h"

#include "ParameterIds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// Our own trees are two levels deep; anything far deeper is damage, and the framework's reader
// recurses once per level, so a deep blob could exhaust the stack.
constexpr int maxTreeDepth = 32;
constexpr int maxValueDepth = 32;

// Type markers of the framework's stored values.
enum ValueMarker : unsigned char
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

enum class TreeResult
{
    valid,
    invalid,
    cut
};

/** Reads the stream exactly as the framework's reader does, position for position. */
class StreamWalker
{
public:
    StreamWalker (const unsigned char* bytes, std::size_t numBytes) noexcept
        : data (bytes), size (numBytes)
    {
    }

    TreeResult readTree (int depth) noexcept
    {
        const auto treeStart = pos;

        if (depth > maxTreeDepth)
            return cutAt (treeStart);

        if (readString() == 0)
            return TreeResult::invalid;

        auto countPos = pos;
        const auto numProperties = readCompressedInt();

        // The reader stops reading this tree at a negative count and carries on with its parent.
        if (numProperties < 0)
        {
            sawAnomaly = true;
            return TreeResult::valid;
        }

        if (! fits (numProperties))
            return cutAt (countPos);

        for (int i = 0; i < numProperties; ++i)
        {
            const auto propertyStart = pos;
            reachedEnd = false;

            if (readString() == 0)
            {
                sawAnomaly = true;
                continue;
            }

            // A property whose name or value runs into the end of the data would be read with a
            // clipped name or as an empty value (which a parameter reads as zero): drop it whole.
            if (! readValue (0) || reachedEnd)
                return cutAt (propertyStart);
        }

        countPos = pos;
        const auto numChildren = readCompressedInt();

        if (numChildren < 0)
            sawAnomaly = true;
        else if (! fits (numChildren))
            return cutAt (countPos);

        for (int i = 0; i < numChildren; ++i)
        {
            const auto result = readTree (depth + 1);

            if (result == TreeResult::cut)
                return result;

            // An unreadable child ends this tree; the parent goes on from here.
            if (result == TreeResult::invalid)
            {
                sawAnomaly = true;
                return TreeResult::valid;
            }
        }

        return TreeResult::valid;
    }

    std::size_t position() const noexcept { return pos; }
    std::size_t safeLength() const noexcept { return cutPosition; }
    bool wasCut() const noexcept { return cutPosition < size; }
    bool hadAnomaly() const noexcept { return sawAnomaly; }

private:
    std::size_t remaining() const noexcept { return size - pos; }

    // Every property, child or array element takes at least one byte, so a count larger than
    // what is left can only be damage.
    bool fits (int count) const noexcept { return count <= 0 || (std::size_t) count <= remaining(); }

    TreeResult cutAt (std::size_t position) noexcept
    {
        cutPosition = std::min (cutPosition, position);
        return TreeResult::cut;
    }

    std::size_t readString() noexcept
    {
        const auto start = pos;

        while (pos < size)
            if (data[pos++] == 0)
                return pos - start - 1;

        noteEnd();
        return pos - start;
    }

    int readCompressedInt() noexcept
    {
        if (pos >= size)
        {
            noteEnd();
            return 0;
        }

        const auto sizeByte = data[pos++];

        if (sizeByte == 0)
            return 0;

        const auto numBytes = (std::size_t) (sizeByte & 0x7f);

        if (numBytes > 4)
        {
            sawAnomaly = true;
            return 0;
        }

        const auto available = std::min (numBytes, remaining());
        std::uint32_t magnitude = 0;

        for (std::size_t i = 0; i < available; ++i)
            magnitude |= (std::uint32_t) data[pos + i] << (8 * i);

        pos += available;

        if (available != numBytes)
        {
            noteEnd();
            return 0;
        }

        // Two's complement wrap-around, as the framework's int arithmetic does it.
        const auto bits = (sizeByte & 0x80) != 0 ? 0u - magnitude : magnitude;
        std::int32_t value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    void noteEnd() noexcept
    {
        reachedEnd = true;
        sawAnomaly = true;
    }

    bool skip (std::size_t numBytes) noexcept
    {
        if (numBytes > remaining())
            return false;

        pos += numBytes;
        return true;
    }

    bool readValue (int depth) noexcept
    {
        if (depth > maxValueDepth)
            return false;

        const auto numBytes = readCompressedInt();

        if (numBytes <= 0)
            return true;

        if (! fits (numBytes))
            return false;

        const auto marker = data[pos++];
        const auto payload = (std::size_t) numBytes - 1;

        switch (marker)
        {
            case markerInt:
                return skip (4);
            case markerInt64:
            case markerDouble:
                return skip (8);
            case markerBoolTrue:
            case markerBoolFalse:
                return true;
            case markerArray:
            {
                const auto count = readCompressedInt();

                if (! fits (count))
                    return false;

                for (int i = 0; i < count; ++i)
                    if (! readValue (depth + 1))
                        return false;

                return true;
            }
            case markerString:
            case markerBinary:
            default:
                return skip (payload);
        }
    }

    const unsigned char* data;
    std::size_t size;
    std::size_t pos = 0;
    std::size_t cutPosition = size;
    bool sawAnomaly = false;
    bool reachedEnd = false;
};
} // namespace

StateStreamValidation validateStateStream (const void* data, std::size_t numBytes) noexcept
{
    if (data == nullptr || numBytes == 0)
        return {};

    StreamWalker walker (static_cast<const unsigned char*> (data), numBytes);
    const auto result = walker.readTree (0);

    StateStreamValidation validation;
    validation.safeLength = walker.safeLength();
    validation.complete = result == TreeResult::valid && ! walker.wasCut() && ! walker.hadAnomaly()
                          && walker.position() == numBytes;
    return validation;
}

namespace
{
// The parameters are floats: a double beyond the float range has no value there.
bool isFiniteNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return true;

    return value.isDouble() && std::abs ((double) value) <= (double) std::numeric_limits<float>::max();
}

bool namesParameter (const juce::String& id)
{
    return std::any_of (std::begin (ParameterIds::all), std::end (ParameterIds::all),
                        [&id] (const char* parameterId) { return id == parameterId; });
}
} // namespace

void removeUnusableStateData (juce::ValueTree& state)
{
    const juce::Identifier idProperty (StateIds::parameterId), valueProperty (StateIds::parameterValue);

    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild (i);
        const auto* id = child.getPropertyPointer (idProperty);

        if (id == nullptr)
            continue;

        const auto* value = child.getPropertyPointer (valueProperty);

        if (! id->isString() || (namesParameter (id->toString()) && value != nullptr && ! isFiniteNumber (*value)))
            state.removeChild (i, nullptr);
    }

    const juce::Identifier currentPreset (StateIds::currentPreset), presetModified (StateIds::presetModified);

    if (const auto* name = state.getPropertyPointer (currentPreset); name != nullptr && ! name->isString())
        state.removeProperty (currentPreset, nullptr);

    if (const auto* flag = state.getPropertyPointer (presetModified); flag != nullptr && ! isFiniteNumber (*flag))
        state.removeProperty (presetModified, nullptr);
}
