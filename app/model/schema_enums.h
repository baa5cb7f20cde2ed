#pragma once

// Enumerations of the service's GraphQL schema that the profile form sends. Their wire text
// is the value's name; their text form (log lines) is "<type>.<value>".

#include <string>

enum class Enum$ENUMGender { MALE, FEMALE, BOTH, OTHER, $unknown };

enum class Enum$EnumRMGGamesPlayed { BLACKJACK, FANTASY_SPORTS_LEAGUE, POKER, RUMMY, TEEN_PATTI, NOTA, $unknown };

std::string toJson(Enum$ENUMGender value);
std::string toString(Enum$ENUMGender value);
std::string toJson(Enum$EnumRMGGamesPlayed value);
std::string toString(Enum$EnumRMGGamesPlayed value);
