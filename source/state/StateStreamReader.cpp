#include "state/StateStreamReader.h"

#include "product/ParameterTable.h"
#include "state/Utf8Check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{
// Our own trees are two levels deep; anything far deeper is damage, and reading recurses once
// per level, so a deep blob could exhaust the stack.
constexpr int maxTreeDepth = 32;
constexpr int maxValueDepth = 32;

// Our longest name has 24 bytes; a name ten times that long is damage, and a name is compared
// with its siblings' names, so their length bounds that work.
constexpr std::size_t maxNameLength = 256;

// What a state may carry besides the known items: room for another product's few extras, and a
// bound on the work for a blob of any size (each property is looked up among its siblings).
constexpr int maxExtraProperties = 256;
constexpr int maxExtraTrees = 64;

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

int parameterIndexOf (const juce::String& id)
{
    for (int i = 0; i < (int) ParameterTable::rows.size(); ++i)
        if (id == ParameterTable::rows[(size_t) i].id)
            return i;

    return -1;
}

/** Reads the stream as the framework's reader does, position for position, and builds the tree
    from what is sound. */
class StreamReader
{
public:
    StreamReader (const unsigned char* bytes, std::size_t numBytes) : data (bytes), size (numBytes) {}

    /** Reads one tree into `result`, which stays invalid if the tree is unreadable or dropped. */
    TreeResult readTree (int depth, juce::ValueTree& result)
    {
        const auto treeStart = pos;

        if (depth > maxTreeDepth)
            return cutAt (treeStart);

        const auto type = readText();

        if (type.length == 0)
            return TreeResult::invalid;

        if (reachedEnd)
            return cutAt (treeStart);

        // A dropped tree is still read to its end, so that its siblings are found.
        const auto usable = isUsableName (type);
        sawDrop = sawDrop || ! usable;
        juce::ValueTree tree (usable ? toIdentifier (type) : juce::Identifier ("dropped"));

        if (usable)
            result = tree;

        auto countPos = pos;
        const auto numProperties = readCompressedInt();

        // The framework stops reading this tree at a negative count and goes on with its parent.
        if (numProperties < 0)
        {
            sawAnomaly = true;
            return TreeResult::valid;
        }

        if (! fits (numProperties))
            return cutAt (countPos);

        // Only a "PARAM" child of the root can be a known child; its "id" and "value" count as
        // extras unless it turns out to be one.
        const auto mayBeParameter = depth == 1 && tree.hasType (StateIds::parameterType);
        int provisionallyFree = 0;

        for (int i = 0; i < numProperties; ++i)
            if (readProperty (tree, depth, mayBeParameter, provisionallyFree) == TreeResult::cut)
                return TreeResult::cut;

        if (depth > 0 && ! isKnownParameterChild (tree, mayBeParameter))
        {
            extraProperties += provisionallyFree;

            if (++extraTrees > maxExtraTrees || extraProperties > maxExtraProperties)
            {
                result = {};
                return cutAt (treeStart);
            }
        }

        countPos = pos;
        const auto numChildren = readCompressedInt();

        if (numChildren < 0)
            sawAnomaly = true;
        else if (! fits (numChildren))
            return cutAt (countPos);

        for (int i = 0; i < numChildren; ++i)
        {
            juce::ValueTree child;
            const auto childResult = readTree (depth + 1, child);

            if (child.isValid())
                tree.appendChild (child, nullptr);

            if (childResult == TreeResult::cut)
                return childResult;

            // An unreadable child ends this tree; the parent goes on from here.
            if (childResult == TreeResult::invalid)
            {
                sawAnomaly = true;
                return TreeResult::valid;
            }
        }

        return TreeResult::valid;
    }

    std::size_t position() const noexcept { return pos; }
    bool wasCut() const noexcept { return cutPosition < size; }
    bool hadAnomaly() const noexcept { return sawAnomaly || sawDrop; }

private:
    struct Text
    {
        const unsigned char* start = nullptr;
        std::size_t length = 0;
    };

    TreeResult readProperty (juce::ValueTree& tree, int depth, bool mayBeParameter, int& provisionallyFree)
    {
        const auto propertyStart = pos;
        reachedEnd = false;

        const auto name = readText();

        // The framework skips a property without a name, and reads no value for it.
        if (name.length == 0)
        {
            sawAnomaly = true;
            return ++extraProperties > maxExtraProperties ? cutAt (propertyStart) : TreeResult::valid;
        }

        juce::var value;
        bool valueUsable = true;

        // A property whose name or value runs into the end of the data would be read with a
        // clipped name or as an empty value (which a parameter reads as zero): drop it whole.
        if (! readValue (0, value, valueUsable) || reachedEnd)
            return cutAt (propertyStart);

        // A repeated name would make the framework compare the two values, which is undefined
        // for some of them (a NaN against an integer, an empty binary against another).
        const auto usable = isUsableName (name) && valueUsable;
        const auto id = usable ? toIdentifier (name) : juce::Identifier();
        const auto kept = usable && ! tree.hasProperty (id);

        // Whatever is not a known item, dropped ones included, spends the budget for extras.
        if (kept && isKnownProperty (depth, mayBeParameter, id))
        {
            if (mayBeParameter)
                ++provisionallyFree;
        }
        else if (++extraProperties > maxExtraProperties)
        {
            return cutAt (propertyStart);
        }

        if (! kept)
        {
            sawDrop = true;
            return TreeResult::valid;
        }

        tree.setProperty (id, value, nullptr);
        return TreeResult::valid;
    }

    static bool isKnownProperty (int depth, bool mayBeParameter, const juce::Identifier& id)
    {
        if (depth == 0)
            return id == juce::Identifier (StateIds::currentPreset)
                   || id == juce::Identifier (StateIds::presetModified);

        return mayBeParameter
               && (id == juce::Identifier (StateIds::parameterId) || id == juce::Identifier (StateIds::parameterValue));
    }

    /** True for the first child that names each parameter. */
    bool isKnownParameterChild (const juce::ValueTree& tree, bool mayBeParameter)
    {
        if (! mayBeParameter)
            return false;

        const auto* id = tree.getPropertyPointer (StateIds::parameterId);
        const auto index = id != nullptr && id->isString() ? parameterIndexOf (id->toString()) : -1;

        if (index < 0 || (parametersSeen & (1u << index)) != 0)
            return false;

        parametersSeen |= 1u << index;
        return true;
    }

    static bool isUsableName (const Text& text) noexcept
    {
        return text.length <= maxNameLength && isStrictUtf8 (text.start, text.length);
    }

    static juce::Identifier toIdentifier (const Text& text)
    {
        return juce::Identifier (
            juce::String::fromUTF8 (reinterpret_cast<const char*> (text.start), (int) text.length));
    }

    std::size_t remaining() const noexcept { return size - pos; }

    // Every property, child or array element takes at least one byte, so a count larger than
    // what is left can only be damage.
    bool fits (int count) const noexcept { return count <= 0 || (std::size_t) count <= remaining(); }

    TreeResult cutAt (std::size_t position) noexcept
    {
        cutPosition = std::min (cutPosition, position);
        return TreeResult::cut;
    }

    /** A zero-terminated text; at the end of the data the framework's reader ends it there. */
    Text readText() noexcept
    {
        Text text { data + pos, 0 };

        while (pos < size)
            if (data[pos++] == 0)
                return text;
            else
                ++text.length;

        noteEnd();
        return text;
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

    /** The next `numBytes` bytes as a little-endian number, as the framework stores numbers. */
    bool readLittleEndian (std::size_t numBytes, std::uint64_t& bits) noexcept
    {
        if (remaining() < numBytes)
            return false;

        bits = 0;

        for (std::size_t i = 0; i < numBytes; ++i)
            bits |= (std::uint64_t) data[pos + i] << (8 * i);

        pos += numBytes;
        return true;
    }

    /** Reads one value; false when it does not fit. `usable` is cleared for a value that must
        not reach the framework. */
    bool readValue (int depth, juce::var& value, bool& usable)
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
            case markerInt64:
            case markerDouble:
            {
                std::uint64_t bits = 0;

                if (! readLittleEndian (marker == markerInt ? 4 : 8, bits))
                    return false;

                if (marker == markerInt)
                {
                    std::int32_t number;
                    const auto narrow = (std::uint32_t) bits;
                    std::memcpy (&number, &narrow, sizeof (number));
                    value = (int) number;
                }
                else if (marker == markerInt64)
                {
                    std::int64_t number;
                    std::memcpy (&number, &bits, sizeof (number));
                    value = (juce::int64) number;
                }
                else
                {
                    double number;
                    std::memcpy (&number, &bits, sizeof (number));
                    value = number;
                }

                return true;
            }
            case markerBoolTrue:
            case markerBoolFalse:
                value = marker == markerBoolTrue;
                return true;
            case markerString:
            {
                if (payload > remaining())
                    return false;

                // The framework's text ends at the first zero byte of the payload.
                const auto* start = data + pos;
                const auto* zero = static_cast<const unsigned char*> (std::memchr (start, 0, payload));
                const auto length = zero != nullptr ? (std::size_t) (zero - start) : payload;
                pos += payload;

                if (! isStrictUtf8 (start, length))
                    usable = false;
                else
                    value = juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) length);

                return true;
            }
            case markerBinary:
            {
                if (payload > remaining())
                    return false;

                usable = usable && payload > 0;
                value = juce::MemoryBlock (data + pos, payload);
                pos += payload;
                return true;
            }
            case markerArray:
            {
                const auto count = readCompressedInt();

                if (! fits (count))
                    return false;

                juce::Array<juce::var> elements;

                for (int i = 0; i < count; ++i)
                {
                    // Array elements are values beyond the known ones like any other.
                    if (++extraProperties > maxExtraProperties)
                        return false;

                    juce::var element;

                    if (! readValue (depth + 1, element, usable))
                        return false;

                    elements.add (element);
                }

                value = elements;
                return true;
            }
            default:
                // Unknown kinds are skipped and read as nothing.
                if (payload > remaining())
                    return false;

                pos += payload;
                return true;
        }
    }

    const unsigned char* data;
    std::size_t size;
    std::size_t pos = 0;
    std::size_t cutPosition = size;
    int extraProperties = 0;
    int extraTrees = 0;
    std::uint32_t parametersSeen = 0;
    bool sawAnomaly = false;
    bool sawDrop = false;
    bool reachedEnd = false;
};
} // namespace

StateStreamReading readStateStream (const void* data, std::size_t numBytes)
{
    StateStreamReading reading;

    if (data == nullptr || numBytes == 0)
        return reading;

    StreamReader reader (static_cast<const unsigned char*> (data), numBytes);
    const auto result = reader.readTree (0, reading.tree);

    reading.complete = result == TreeResult::valid && reading.tree.isValid() && ! reader.wasCut()
                       && ! reader.hadAnomaly() && reader.position() == numBytes;
    return reading;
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
    return parameterIndexOf (id) >= 0;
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
