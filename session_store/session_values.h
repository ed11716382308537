// The record kept for every session: its 54 values in catalogue order, each
// with its registry value name (exactly as stored, which is also the name in
// its accessors), its kind and, for numbers and flags, its built-in default.
// Strings have no default data; multi-strings default to the empty
// multi-string.
//
// Expand the list by passing one macro per kind:
//   STRING_VALUE(Name)  MULTI_STRING_VALUE(Name)
//   NUMBER_VALUE(Name, Default)  FLAG_VALUE(Name, Default)
// "WdFlag" and "UIModuleFlags" are numbers: they keep all 32 bits.
#ifndef SESSION_STORE_SESSION_VALUES_H
#define SESSION_STORE_SESSION_VALUES_H

// Keeps the catalogue of session values as two macro lists that produce no code until a user
// expands them with macros of its own. The first list gives each value its kind and default, the
// second its display texts, and both run in the same order so that an entry's position means the
// same value in each. Adding, removing or moving a value therefore means editing both lists at the
// same place. The count is a plain literal, not derived from the lists, and has to be changed
// along with them, as do the accessors declared by hand in session_store/session_info.h.
#define SESSION_VALUE_COUNT 54

// Entries have no separators, so the macros passed in must supply any comma or semicolon. A kind
// whose macro expands to nothing drops out: keeping only FLAG_VALUE leaves INetClient,
// fPublishedApp and BrisolsPresent. The kinds add up to the count: 22 strings, 2 multi-strings, 27
// numbers and 3 flags make 54. The kind matters for the result: TreskInUse and SessionInPreLogoff
// are numbers, so a stored 2 reads as 2, where a flag would give 1. Avoid // comments between
// entries, since the backslashes join the lines first and the comment would swallow the rest.
#define SESSION_VALUE_LIST(STRING_VALUE, MULTI_STRING_VALUE, NUMBER_VALUE, FLAG_VALUE) \
    STRING_VALUE(SessionGUID)                                                       \
    STRING_VALUE(ClientName)                                                        \
    STRING_VALUE(DomainName)                                                        \
    STRING_VALUE(UserName)                                                          \
    STRING_VALUE(WorkDirectory)                                                     \
    STRING_VALUE(InitialProgram)                                                    \
    STRING_VALUE(DesktopName)                                                       \
    STRING_VALUE(ClientAddress)                                                     \
    STRING_VALUE(ClientDirectory)                                                   \
    STRING_VALUE(ClientLicense)                                                     \
    STRING_VALUE(ClientType)                                                        \
    STRING_VALUE(ClientVersion)                                                     \
    STRING_VALUE(AudioDriverName)                                                   \
    FLAG_VALUE(INetClient, 0)                                                       \
    NUMBER_VALUE(EncryptionLevel, 0)                                                \
    NUMBER_VALUE(ClientAddressFamily, 0)                                            \
    NUMBER_VALUE(VRes, 0)                                                           \
    NUMBER_VALUE(HRes, 0)                                                           \
    NUMBER_VALUE(ColorDepth, 0)                                                     \
    NUMBER_VALUE(NegotiatedColorDepth, 0)                                           \
    NUMBER_VALUE(SerialNumber, 0)                                                   \
    NUMBER_VALUE(ProtocolType, 0)                                                   \
    NUMBER_VALUE(ClientBuildNumber, 0)                                              \
    NUMBER_VALUE(ClientHardwareId, 0)                                               \
    NUMBER_VALUE(ClientProductId, 0)                                                \
    NUMBER_VALUE(OutBufCountHost, 0)                                                \
    NUMBER_VALUE(OutBufCountClient, 0)                                              \
    NUMBER_VALUE(OutBufLength, 0)                                                   \
    NUMBER_VALUE(ClientCodePage, 0)                                                 \
    NUMBER_VALUE(UIModuleVersionH, 0)                                               \
    NUMBER_VALUE(UIModuleFlags, 0)                                                  \
    NUMBER_VALUE(UIFontSmoothing, 0)                                                \
    NUMBER_VALUE(UIPreferredIconBPP, 0)                                             \
    NUMBER_VALUE(WDModuleVersionH, 0)                                               \
    NUMBER_VALUE(WDORNBUfferLength, 0)                                              \
    STRING_VALUE(PublishedName)                                                     \
    STRING_VALUE(OEMID)                                                             \
    FLAG_VALUE(fPublishedApp, 0)                                                    \
    NUMBER_VALUE(UserShadowSettings, 0)                                             \
    STRING_VALUE(WDName)                                                            \
    STRING_VALUE(WdDLL)                                                             \
    STRING_VALUE(WsxDLL)                                                            \
    STRING_VALUE(CfgDLL)                                                            \
    STRING_VALUE(WdPrefix)                                                          \
    NUMBER_VALUE(WdFlag, 0)                                                         \
    NUMBER_VALUE(WdInputBufferLength, 0)                                            \
    MULTI_STRING_VALUE(AppNames)                                                    \
    NUMBER_VALUE(TreskInUse, 0)                                                     \
    STRING_VALUE(TreskFarm)                                                         \
    MULTI_STRING_VALUE(TreskTags)                                                   \
    STRING_VALUE(SessionSharingKey)                                                 \
    NUMBER_VALUE(AppState, 1)                                                       \
    FLAG_VALUE(BrisolsPresent, 0)                                                   \
    NUMBER_VALUE(SessionInPreLogoff, 0)

// What each value means for a session, for people who set it: a short display
// name and one or two sentences. The administrative template is generated
// from these with the list above; the two lists hold the same names in the
// same order, which session_store/value_descriptions.cpp checks at compile
// time. The texts are plain: no quotes, backslashes or semicolons in them.
//
//   DESCRIBE(Name, "Display name", "What the value means.")
#define SESSION_VALUE_DESCRIPTIONS(DESCRIBE)                                                 \
    DESCRIBE(SessionGUID, "Session identifier",                                              \
             "A globally unique identifier of the session, as text.")                        \
    DESCRIBE(ClientName, "Client name",                                                      \
             "The name of the client device connected to the session.")                      \
    DESCRIBE(DomainName, "Domain name",                                                      \
             "The domain of the user logged on in the session.")                             \
    DESCRIBE(UserName, "User name",                                                          \
             "The name of the user logged on in the session.")                               \
    DESCRIBE(WorkDirectory, "Working directory",                                             \
             "The directory that the session's initial program starts in.")                  \
    DESCRIBE(InitialProgram, "Initial program",                                              \
             "The program started when the session begins, in place of a full desktop.")     \
    DESCRIBE(DesktopName, "Desktop name",                                                    \
             "The name of the desktop that the session is shown on.")                        \
    DESCRIBE(ClientAddress, "Client address",                                                \
             "The network address of the client device, as text.")                           \
    DESCRIBE(ClientDirectory, "Client directory",                                            \
             "The directory on the client device that the client software runs from.")       \
    DESCRIBE(ClientLicense, "Client licence",                                                \
             "The licence that the client device connected with.")                           \
    DESCRIBE(ClientType, "Client type",                                                      \
             "The kind of client software connected to the session.")                        \
    DESCRIBE(ClientVersion, "Client version",                                                \
             "The version of the client software, as text.")                                 \
    DESCRIBE(AudioDriverName, "Audio driver name",                                           \
             "The name of the driver that carries the session's sound to the client.")       \
    DESCRIBE(INetClient, "Internet client",                                                  \
             "Whether the client connected as an Internet client.")                          \
    DESCRIBE(EncryptionLevel, "Encryption level",                                            \
             "The level of encryption of the connection.")                                   \
    DESCRIBE(ClientAddressFamily, "Client address family",                                   \
             "The address family of the client's network address (2 for IPv4, 23 "           \
             "for IPv6).")                                                                   \
    DESCRIBE(VRes, "Vertical resolution",                                                    \
             "The height of the client's display, in pixels.")                               \
    DESCRIBE(HRes, "Horizontal resolution",                                                  \
             "The width of the client's display, in pixels.")                                \
    DESCRIBE(ColorDepth, "Colour depth",                                                     \
             "The colour depth that the client asked for.")                                  \
    DESCRIBE(NegotiatedColorDepth, "Negotiated colour depth",                                \
             "The colour depth agreed for the session.")                                     \
    DESCRIBE(SerialNumber, "Client serial number",                                           \
             "The serial number reported by the client software.")                           \
    DESCRIBE(ProtocolType, "Protocol type",                                                  \
             "The display protocol that the session runs over.")                             \
    DESCRIBE(ClientBuildNumber, "Client build number",                                       \
             "The build number of the client software.")                                     \
    DESCRIBE(ClientHardwareId, "Client hardware id",                                         \
             "The hardware identifier of the client device: the number that "                \
             "applications in the session receive from the module.")                         \
    DESCRIBE(ClientProductId, "Client product id",                                           \
             "The product identifier of the client software.")                               \
    DESCRIBE(OutBufCountHost, "Host output buffers",                                         \
             "The number of output buffers that the host keeps for the connection.")         \
    DESCRIBE(OutBufCountClient, "Client output buffers",                                     \
             "The number of output buffers that the client keeps for the connection.")       \
    DESCRIBE(OutBufLength, "Output buffer length",                                           \
             "The length of each output buffer, in bytes.")                                  \
    DESCRIBE(ClientCodePage, "Client code page",                                             \
             "The code page of the client device.")                                          \
    DESCRIBE(UIModuleVersionH, "User interface module version",                              \
             "The highest version of the user interface module that the client supports.")   \
    DESCRIBE(UIModuleFlags, "User interface module flags",                                   \
             "Option bits of the user interface module, all 32 of them kept.")               \
    DESCRIBE(UIFontSmoothing, "Font smoothing",                                              \
             "The font smoothing that the client asked for.")                                \
    DESCRIBE(UIPreferredIconBPP, "Preferred icon colour depth",                              \
             "The colour depth preferred for icons, in bits per pixel.")                     \
    DESCRIBE(WDModuleVersionH, "Protocol driver module version",                             \
             "The highest version of the protocol driver module that the client supports.")  \
    DESCRIBE(WDORNBUfferLength, "Protocol driver buffer length",                             \
             "The length of the protocol driver's buffer, in bytes.")                        \
    DESCRIBE(PublishedName, "Published name",                                                \
             "The name of the published application or desktop that the session was "        \
             "started for.")                                                                 \
    DESCRIBE(OEMID, "Client maker id",                                                       \
             "The identifier of the maker of the client device or its software.")            \
    DESCRIBE(fPublishedApp, "Published application",                                         \
             "Whether the session runs a published application rather than a full desktop.") \
    DESCRIBE(UserShadowSettings, "Shadowing settings",                                       \
             "Whether and how another user may watch or take over the session.")             \
    DESCRIBE(WDName, "Protocol driver name",                                                 \
             "The name of the protocol driver of the connection.")                           \
    DESCRIBE(WdDLL, "Protocol driver module",                                                \
             "The file name of the protocol driver module.")                                 \
    DESCRIBE(WsxDLL, "Session extension module",                                             \
             "The file name of the session extension module.")                               \
    DESCRIBE(CfgDLL, "Configuration module",                                                 \
             "The file name of the connection's configuration module.")                      \
    DESCRIBE(WdPrefix, "Protocol driver prefix",                                             \
             "The prefix of the protocol driver's names.")                                   \
    DESCRIBE(WdFlag, "Protocol driver flags",                                                \
             "Option bits of the protocol driver, all 32 of them kept.")                     \
    DESCRIBE(WdInputBufferLength, "Protocol driver input buffer length",                     \
             "The length of the protocol driver's input buffer, in bytes.")                  \
    DESCRIBE(AppNames, "Application names",                                                  \
             "The names of the applications published to the session, one a line.")          \
    DESCRIBE(TreskInUse, "Tresk in use",                                                     \
             "Non-zero when the session uses Tresk.")                                        \
    DESCRIBE(TreskFarm, "Tresk farm",                                                        \
             "The name of the Tresk farm that the session belongs to.")                      \
    DESCRIBE(TreskTags, "Tresk tags",                                                        \
             "The Tresk tags of the session, one a line.")                                   \
    DESCRIBE(SessionSharingKey, "Session sharing key",                                       \
             "The key that decides which sessions may share their applications: "            \
             "sessions with the same key may be reused for one another's "                   \
             "applications.")                                                                \
    DESCRIBE(AppState, "Application state",                                                  \
             "The state of the session's application.")                                      \
    DESCRIBE(BrisolsPresent, "Brisols present",                                              \
             "Whether Brisols is present on the client device.")                             \
    DESCRIBE(SessionInPreLogoff, "Session in pre-logoff",                                    \
             "Non-zero while the session is about to log off.")

#endif  // SESSION_STORE_SESSION_VALUES_H
