#pragma once

#include "updates/UpdateRecords.h"

namespace dvn::updates
{
/** The largest state file that is read; a larger one counts as an empty state. */
constexpr int maximumStateBytes = 131072;

/** The folder of the update checker's files: "DVN/Updates/v1" below the user's application-data
    directory (on Linux ~/.config, following HOME). Nothing is created here.
*/
juce::File getUpdatesFolder();

/** The three files of one product in a folder. */
struct StateFiles
{
    juce::File state;           /**< product + ".json": the shared state, one JSON object on one line */
    juce::File lock;            /**< product + ".lock": held while the state is read, changed and written */
    juce::File requestLock;     /**< product + ".request.lock": held across a whole feed fetch */

    static StateFiles forProduct (const juce::File& folder, const juce::String& productId);
};

/** What one read of the state file gave. */
struct StateRead
{
    juce::var object;           /**< always an object; empty when the file was missing or unusable */
    bool existed = false;       /**< false only when there was no file at all */
    juce::String jsonText;      /**< the object as the writer would write it, to tell later changes */
};

/** Reads the state file, never more than maximumStateBytes of it: a larger file, or one that is
    unreadable, not a regular file, not JSON or not a JSON object, reads as an empty object.
    Call while holding the ".lock" lock.
*/
StateRead readState (const juce::File& stateFile);

/** The object as written to the state file: JSON on one line. */
juce::String toStateText (const juce::var& object);

/** Replaces the state file by the object through a temporary file in the same folder and a
    rename, so a reader never sees half a file. A state its reader would refuse is never written:
    when the object is too large with its stored feed, the feed is dropped ("feed" empty,
    "fetchedAt" 0) and the rest written; when it is too large even then, nothing is written.
    False when nothing was written. Call while holding the ".lock" lock.
*/
bool writeState (const juce::File& stateFile, juce::var& object);

/** The preferences stored in a state object: booleans and integers where the keys hold them,
    else the defaults; only the integer elements of "skipped".
*/
Preferences readPreferences (const juce::var& state, bool includeBetaByDefault);

/** Sets the seven preference keys of a state object, leaving its other keys as they are. */
void putPreferences (juce::var& state, const Preferences& preferences);

/** Reads an integer key of a state object; 0 when it holds anything else. */
juce::int64 readStateInteger (const juce::var& state, const juce::Identifier& key);
} // namespace dvn::updates
