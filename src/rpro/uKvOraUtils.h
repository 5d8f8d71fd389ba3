#pragma once
// Turning configuration into an Oracle connection: the Oracle client's installation from the
// registry, the connect descriptor of a net service alias from tnsnames.ora, and the connection
// string for a direct host, port and service name. No state; any thread may call these.
// Every failure is a std::runtime_error whose message names the key, alias or file at fault.

#include <string>

// Finds the Oracle client installation. AKeyPath empty: the last subkey of SOFTWARE\ORACLE (or
// SOFTWARE\WOW6432Node\ORACLE) whose name begins with "KEY_"; otherwise that key below
// HKEY_LOCAL_MACHINE. AVersion is the key's last name without "KEY_".
void GetOracleBase(std::string& AVersion, std::string& AOracleBase, const std::string& AKeyPath = "");

// base/version/NETWORK/ADMIN/tnsnames.ora; an empty base is looked up with GetOracleBase (which
// then also gives the version). Empty when no base is known.
std::string GetTNSNamesPath(std::string AOracleBase, std::string AVersion);

// The tnsnames.ora an Oracle client on this machine reads: $TNS_ADMIN/tnsnames.ora, then
// $ORACLE_HOME/network/admin/tnsnames.ora (the first of them that exists), else empty (the
// registry's installation, GetTNSNamesPath, is then asked).
std::string FindTNSNamesFile();

// The connect descriptor of AAlias on one line, or empty when the alias is not in the file. An
// exact name wins over one with a domain ("RPROODS.WORLD" for "RPROODS"); "A, B =" lists,
// comments inside an entry and IFILE includes are read as Oracle reads them.
std::string TNSConnectionString(const std::string& AAlias, const std::string& ATNSNamesPath = "",
                                const std::string& AOracleBase = "", const std::string& AVersion = "");

// The provider's connection string for host, port and service name.
std::string ConstructOracleADOConnectionString(const std::string& AServiceName, const std::string& AUserId,
                                               const std::string& APassword, const std::string& AHost,
                                               const std::string& AProvider, int APort);
