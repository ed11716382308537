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

#define SESSION_VALUE_COUNT 54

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

#endif  // SESSION_STORE_SESSION_VALUES_H
