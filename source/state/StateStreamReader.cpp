#include "state/StateStreamReader.h"

#include "product/ParameterTable.h"
#include "state/Utf8Check.h"

#include <algorithm>
#include <array>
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
// bound on the work for a blob of any size (each kept property is looked up among its siblings).
// Extras past it are stepped over and left out of the tree; known items after them still count.
constexpr int maxExtraProperties = 1024;
constexpr int maxExtraTrees = 256;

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

struct Text
{
    const unsigned char* start = nullptr;
    std::size_t length = 0;

    bool equals (const char* other) const noexcept
    {
        return std::strlen (other) == length && std::memcmp (start, other, length) == 0;
    }
};

int parameterIndexOf (const juce::String& id)
{
    for (int i = 0; i < (int) ParameterTable::rows.size(); ++i)
        if (id == ParameterTable::rows[(size_t) i].id)
            return i;

    return -1;
}

int parameterIndexOf (const Text& id)
{
    for (int i = 0; i < (int) ParameterTable::rows.size(); ++i)
        if (id.equals (ParameterTable::rows[(size_t) i].id))
            return i;

    return -1;
}

constexpr auto noChild = std::numeric_limits<std::size_t>::max();

/** Where the child that sets each parameter starts in the stream. The framework's parameter
    state connects each parameter to the last child of the root whose "id" names it, so that one
    is a known item and any earlier one is an extra. */
using ChosenChildren = std::array<std::size_t, ParameterTable::rows.size()>;

/** What a tree read whole tells its parent: the parameter its kept "id" names, or -1. */
struct TreeFacts
{
    bool idKept = false;
    int parameter = -1;
};

/** Reads the stream as the framework's reader does, position for position. It runs twice over a
    blob: first as a scan that builds nothing and finds the chosen parameter children, then to
    build the tree from what is sound. A tree or value read with no target is stepped over. */
class StreamReader
{
public:
    StreamReader (const unsigned char* bytes, std::size_t numBytes, ChosenChildren& chosenChildren, bool scanning)
        : data (bytes), size (numBytes), chosen (chosenChildren), scan (scanning)
    {
    }

    /** Reads one tree into `result` (nullptr: step over it). A tree is only handed back when it
        was read whole; only the root is kept with what it held before a cut. */
    TreeResult readTree (int depth, juce::ValueTree* result, TreeFacts& facts)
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
        sawDrop = sawDrop || (result != nullptr && ! usable);
        const auto build = result != nullptr && usable;
        // Nothing is made for a tree stepped over, so its cost is its bytes alone.
        juce::ValueTree tree;

        if (build)
            tree = juce::ValueTree (toIdentifier (type));

        const auto keep = [&] (TreeResult outcome)
        {
            if (build && (outcome == TreeResult::valid || depth == 0))
                *result = tree;

            if (! usable)
                facts = {};

            return outcome;
        };

        const auto isChosenChild = depth == 1 && isChosen (treeStart);
        auto countPos = pos;
        reachedEnd = false;
        const auto numProperties = readCompressedInt();

        if (reachedEnd && depth > 0)
            return cutAt (treeStart);

        // The framework stops reading this tree at a negative count and goes on with its parent.
        if (numProperties < 0)
        {
            sawAnomaly = true;
            return keep (TreeResult::valid);
        }

        if (! fits (numProperties))
            return keep (cutAt (countPos));

        for (int i = 0; i < numProperties; ++i)
            if (readProperty (build ? &tree : nullptr, depth, isChosenChild, facts) == TreeResult::cut)
                return keep (TreeResult::cut);

        countPos = pos;
        reachedEnd = false;
        const auto numChildren = readCompressedInt();

        if (reachedEnd && depth > 0)
            return cutAt (treeStart);

        if (numChildren < 0)
            sawAnomaly = true;
        else if (! fits (numChildren))
            return keep (cutAt (countPos));

        for (int i = 0; i < numChildren; ++i)
        {
            const auto childStart = pos;
            juce::ValueTree child;
            TreeFacts childFacts;
            const auto childResult = readTree (depth + 1, childTarget (build, depth, childStart, child), childFacts);

            if (child.isValid())
                tree.appendChild (child, nullptr);

            if (scan && depth == 0 && childResult == TreeResult::valid && childFacts.parameter >= 0)
                chosen[(size_t) childFacts.parameter] = childStart;

            if (childResult == TreeResult::cut)
                return keep (childResult);

            // An unreadable child ends this tree; the parent goes on from here.
            if (childResult == TreeResult::invalid)
            {
                sawAnomaly = true;
                break;
            }
        }

        return keep (TreeResult::valid);
    }

    std::size_t position() const noexcept { return pos; }
    bool wasCut() const noexcept { return cutPosition < size; }
    bool hadAnomaly() const noexcept { return sawAnomaly || sawDrop; }

private:
    bool isChosen (std::size_t treeStart) const noexcept
    {
        return std::find (chosen.begin(), chosen.end(), treeStart) != chosen.end();
    }

    /** Where a child is built: a chosen parameter child always, an extra while the budget lasts. */
    juce::ValueTree* childTarget (bool build, int depth, std::size_t childStart, juce::ValueTree& child)
    {
        if (! build)
            return nullptr;

        if (depth == 0 && isChosen (childStart))
            return &child;

        if (extraTrees >= maxExtraTrees)
            return nullptr;

        ++extraTrees;
        return &child;
    }

    enum class Role
    {
        extra,
        presetName,
        presetFlag,
        parameterId,
        parameterValue
    };

    static Role roleOf (const Text& name, int depth, bool isChosenChild) noexcept
    {
        if (depth == 0)
            return name.equals (StateIds::currentPreset)    ? Role::presetName
                   : name.equals (StateIds::presetModified) ? Role::presetFlag
                                                            : Role::extra;

        if (isChosenChild)
            return name.equals (StateIds::parameterId)      ? Role::parameterId
                   : name.equals (StateIds::parameterValue) ? Role::parameterValue
                                                            : Role::extra;

        return Role::extra;
    }

    static const juce::Identifier& identifierOf (Role role)
    {
        static const juce::Identifier presetName (StateIds::currentPreset), presetFlag (StateIds::presetModified),
            parameterId (StateIds::parameterId), parameterValue (StateIds::parameterValue);

        switch (role)
        {
            case Role::presetName:
                return presetName;
            case Role::presetFlag:
                return presetFlag;
            case Role::parameterId:
                return parameterId;
            case Role::parameterValue:
            case Role::extra:
                break;
        }

        return parameterValue;
    }

    TreeResult readProperty (juce::ValueTree* tree, int depth, bool isChosenChild, TreeFacts& facts)
    {
        const auto propertyStart = pos;
        reachedEnd = false;

        const auto name = readText();

        // The framework skips a property without a name, and reads no value for it.
        if (name.length == 0)
        {
            sawAnomaly = true;
            return TreeResult::valid;
        }

        // The known items are always read; anything else, dropped ones included, spends the
        // budget for extras, and once it is spent is stepped over.
        const auto role = roleOf (name, depth, isChosenChild);
        const auto known = role != Role::extra && tree != nullptr && ! tree->hasProperty (identifierOf (role));
        auto build = tree != nullptr && (known || extraProperties < maxExtraProperties);

        if (build && ! known)
            ++extraProperties;

        juce::var value;
        bool valueUsable = true;
        Text text;

        // A property whose name or value runs into the end of the data would be read with a
        // clipped name or as an empty value (which a parameter reads as zero): drop it whole.
        if (! readValue (0, build ? &value : nullptr, valueUsable, &text) || reachedEnd)
            return cutAt (propertyStart);

        const auto usable = isUsableName (name) && valueUsable;

        // The scan follows the rule the built tree keeps: the first usable "id" of a child stays.
        if (depth == 1 && ! facts.idKept && usable && name.equals (StateIds::parameterId))
        {
            facts.idKept = true;
            facts.parameter = text.start != nullptr ? parameterIndexOf (text) : -1;
        }

        if (! build)
            return TreeResult::valid;

        // A repeated name would make the framework compare the two values, which is undefined
        // for some of them (a NaN against an integer, an empty binary against another).
        const auto id = usable ? toIdentifier (name) : juce::Identifier();

        if (! usable || tree->hasProperty (id))
        {
            sawDrop = true;
            return TreeResult::valid;
        }

        tree->setProperty (id, value, nullptr);
        return TreeResult::valid;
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

    /** Reads one value into `value` (nullptr: step over it); false when it does not fit.
        `usable` is cleared for a value that must not reach the framework; a text value's bytes
        are handed back through `text`. */
    bool readValue (int depth, juce::var* value, bool& usable, Text* text)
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

                if (value == nullptr)
                    return true;

                if (marker == markerInt)
                {
                    std::int32_t number;
                    const auto narrow = (std::uint32_t) bits;
                    std::memcpy (&number, &narrow, sizeof (number));
                    *value = (int) number;
                }
                else if (marker == markerInt64)
                {
                    std::int64_t number;
                    std::memcpy (&number, &bits, sizeof (number));
                    *value = (juce::int64) number;
                }
                else
                {
                    double number;
                    std::memcpy (&number, &bits, sizeof (number));
                    *value = number;
                }

                return true;
            }
            case markerBoolTrue:
            case markerBoolFalse:
                if (value != nullptr)
                    *value = marker == markerBoolTrue;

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
                else if (value != nullptr)
                    *value = juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) length);

                if (text != nullptr)
                    *text = { start, length };

                return true;
            }
            case markerBinary:
            {
                if (payload > remaining())
                    return false;

                usable = usable && payload > 0;

                if (value != nullptr)
                    *value = juce::MemoryBlock (data + pos, payload);

                pos += payload;
                return true;
            }
            case markerArray:
            {
                const auto count = readCompressedInt();

                if (! fits (count))
                    return false;

                juce::Array<juce::var> elements;
                auto build = value != nullptr;

                for (int i = 0; i < count; ++i)
                {
                    // Array elements are values beyond the known ones like any other; an array
                    // that outgrows the budget is stepped over and dropped.
                    if (build && extraProperties++ >= maxExtraProperties)
                    {
                        build = false;
                        usable = false;
                    }

                    juce::var element;

                    if (! readValue (depth + 1, build ? &element : nullptr, usable, nullptr))
                        return false;

                    if (build)
                        elements.add (element);
                }

                if (build)
                    *value = elements;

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
    ChosenChildren& chosen;
    const bool scan;
    std::size_t pos = 0;
    std::size_t cutPosition = size;
    int extraProperties = 0;
    int extraTrees = 0;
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

    const auto* bytes = static_cast<const unsigned char*> (data);
    ChosenChildren chosen;
    chosen.fill (noChild);
    TreeFacts facts;

    StreamReader scan (bytes, numBytes, chosen, true);
    scan.readTree (0, nullptr, facts);

    StreamReader reader (bytes, numBytes, chosen, false);
    const auto result = reader.readTree (0, &reading.tree, facts);

    reading.complete = result == TreeResult::valid && reading.tree.isValid() && ! reader.wasCut()
                       && ! reader.hadAnomaly() && reader.position() == numBytes;
    return reading;
}

juce::var numberIn (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool() || value.isDouble())
        return value;

    if (! value.isString())
        return {};

    // What the framework's conversion reads, once the text starts with a number at all; a text
    // without one would read as zero.
    const auto text = value.toString();
    auto start = text.getCharPointer().findEndOfWhitespace();

    if (*start == '+' || *start == '-')
        ++start;

    if (*start == '.')
        ++start;

    if (! juce::CharacterFunctions::isDigit (*start))
        return {};

    return text.getDoubleValue();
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

/** Gives a property that must be a finite number the number its text reads as; false when it
    has none. */
bool makeFiniteNumber (juce::ValueTree& tree, const juce::Identifier& property)
{
    const auto number = numberIn (tree.getProperty (property));

    if (! isFiniteNumber (number))
        return false;

    if (tree.getProperty (property).isString())
        tree.setProperty (property, number, nullptr);

    return true;
}
} // namespace

void removeUnusableStateData (juce::ValueTree& state)
{
    const juce::Identifier idProperty (StateIds::parameterId), valueProperty (StateIds::parameterValue);

    for (int i = state.getNumChildren(); --i >= 0;)
    {
        auto child = state.getChild (i);
        const auto* id = child.getPropertyPointer (idProperty);

        if (id == nullptr)
            continue;

        if (! id->isString()
            || (parameterIndexOf (id->toString()) >= 0 && child.hasProperty (valueProperty)
                && ! makeFiniteNumber (child, valueProperty)))
            state.removeChild (i, nullptr);
    }

    const juce::Identifier currentPreset (StateIds::currentPreset), presetModified (StateIds::presetModified);

    if (const auto* name = state.getPropertyPointer (currentPreset); name != nullptr && ! name->isString())
        state.removeProperty (currentPreset, nullptr);

    if (state.hasProperty (presetModified) && ! makeFiniteNumber (state, presetModified))
        state.removeProperty (presetModified, nullptr);
}
