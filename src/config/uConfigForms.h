#pragma once
// The value forms of the configuration file, shared by the connector's keys and the Velmora
// settings: how each form is written and how it is read back. Readers never throw; a value they
// cannot read gives the form's fallback and leaves a note for the load to log.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/StringList.h"

// Notes about values the last reads could not use ("key: value ..."), collected per load.
std::vector<std::string>& ConfigReadNotes();
void NoteUnreadable(std::string_view key, std::string_view value, std::string_view outcome);

// integer: decimal text. A malformed value, or one outside the key's range, gives AFallback (a
// note when the value was not empty).
std::string IntegerText(int AValue);
int ReadInteger(const TStringList& AList, const char* AKey, int AFallback);

// The values an integer key may take; keys without a range take any 32-bit integer.
struct TIntegerRange {
  int Min;
  int Max;
};
const TIntegerRange* IntegerKeyRange(std::string_view AKey);
// Why AValue cannot be stored under AKey ("" when it can): a line break in any value, or an
// integer key's value that is no whole number in its range. The same rules as the load.
std::string ConfigValueRefusal(std::string_view AKey, std::string_view AValue);

// flag "1": "1" or "0"; true exactly when the value is "1".
std::string FlagOneText(bool AValue);
bool IsFlagOne(const TStringList& AList, const char* AKey);
// flag "True": "True" or "False"; trimmed upper case, empty false, "-1" true, else the first
// character is 1, T or Y.
std::string FlagTrueText(bool AValue);
bool IsFlagTrue(const TStringList& AList, const char* AKey);

// time of day: "hh:nn AM" with the fixed regional designators; -0.5 or less is not written.
std::string TimeOfDayText(TDateTime AValue);
// Keeps AValue when the value is empty or unreadable; returns true when AValue changed.
bool ReadTimeOfDay(const TStringList& AList, const char* AKey, TDateTime& AValue);

// UTC stamp: the local value converted to UTC, "yyyy-mm-dd hh:nn:ss.zzz"; always written.
std::string StampText(TDateTime ALocal);
// 0 when empty or unreadable.
TDateTime ReadStamp(const TStringList& AList, const char* AKey);

// list: the entries joined by the list's delimiter. A value without any "=" reads as an empty list.
std::string ListText(const TStringList& AValue);
void ReadList(const TStringList& AList, const char* AKey, TStringList& AValue);

// text: as stored; an empty value gives ADefault.
std::string ReadText(const TStringList& AList, const char* AKey, const std::string& ADefault = "");

// One key of the file and how its current value is written (empty: the key is left out).
struct TConfigKeyWriter {
  std::string Name;
  std::function<std::string()> Write;
};
std::vector<std::string> KeyNames(const std::vector<TConfigKeyWriter>& AWriters);
void WriteKeys(const std::vector<TConfigKeyWriter>& AWriters, TStringList& AList);
