// Identifiers of the configuration values. Every value the manager reads or writes
// is named by one of these; the catalogue (ckordbmanager.cpp) gives each its stored
// name, scope and defaults.
#pragma once
#include <cstdint>

// X(identifier, enumerator suffix, stored value name). 45 is not an identifier.
// 140 and 141 store under the same names as 4 and 5 and differ only in their defaults.
#define KOR_KEY_LIST(X)                                                                            \
    X(0, useSysDef, "useSysDef")                                                                   \
    X(1, allowUnlock, "allowUnlock")                                                               \
    X(2, CertRemovePolicy, "CertRemovePolicy")                                                     \
    X(3, showUnpers, "showUnpers")                                                                 \
    X(4, DSSynchOption, "DSSynchOption")                                                           \
    X(5, DSVerificationPolicy, "DSVerificationPolicy")                                             \
    X(6, showBMP, "showBMP")                                                                       \
    X(7, monS, "monS")                                                                             \
    X(8, opsec, "opsec")                                                                           \
    X(9, TraceLogFilename, "TraceLogFilename")                                                     \
    X(10, citrixApps, "citrixApps")                                                                \
    X(11, NotAllowDSWrite, "NotAllowDSWrite")                                                      \
    X(12, LogonType, "LogonType")                                                                  \
    X(13, ginaChainStat, "ginaChainStat")                                                          \
    X(14, tempCertsMaxSize, "tempCertsMaxSize")                                                    \
    X(15, loadRoot, "loadRoot")                                                                    \
    X(16, IPSEC_LOAD_LM, "IPSEC_LOAD_LM")                                                          \
    X(17, NoBioEnroll, "NoBioEnroll")                                                              \
    X(18, NULLPinValue, "NULLPinValue")                                                            \
    X(19, TransparentPinValue, "TransparentPinValue")                                              \
    X(20, UseCachedBioTicket, "UseCachedBioTicket")                                                \
    X(21, InitializeDelay, "InitializeDelay")                                                      \
    X(22, BioTimeout, "BioTimeout")                                                                \
    X(23, RDPTimeout, "RDPTimeout")                                                                \
    X(24, VerifyTimeout, "VerifyTimeout")                                                          \
    X(25, defKorBio, "defKorBio")                                                                  \
    X(26, defPinDialog, "defPinDialog")                                                            \
    X(27, defProvider, "defProvider")                                                              \
    X(28, defCardName, "defCardName")                                                              \
    X(29, defKorpkcs, "defKorpkcs")                                                                \
    X(30, DSNamePrefix, "DSNamePrefix")                                                            \
    X(31, DSCreationPolicy, "DSCreationPolicy")                                                    \
    X(32, IPSEC_P, "IPSEC_P")                                                                      \
    X(33, IPSEC_CONTNAME, "IPSEC_CONTNAME")                                                        \
    X(34, needArchive, "needArchive")                                                              \
    X(35, failUserProtected, "failUserProtected")                                                  \
    X(36, LogonCertList, "LogonCertList")                                                          \
    X(37, IGNORE_PP_USER_CERT, "IGNORE_PP_USER_CERT")                                              \
    X(38, retrySleepTime, "retrySleepTime")                                                        \
    X(39, GinaChain, "GinaChain")                                                                  \
    X(40, enablePublicCreate, "enablePublicCreate")                                                \
    X(41, FreeSpace, "FreeSpace")                                                                  \
    X(42, TokensNames, "TokensNames")                                                              \
    X(43, DisableLabel, "DisableLabel")                                                            \
    X(44, KOR_VERSION, "KOR_VERSION")                                                              \
    X(46, HideAdminCard, "HideAdminCard")                                                          \
    X(47, enableStrongProtected, "enableStrongProtected")                                          \
    X(48, TraceLogFilenameOptions, "TraceLogFilenameOptions")                                      \
    X(49, TraceLogFilenameServ, "TraceLogFilenameServ")                                            \
    X(50, TraceLogFilenameCredProv, "TraceLogFilenameCredProv")                                    \
    X(51, TraceLogFilenameBIO, "TraceLogFilenameBIO")                                              \
    X(52, TraceFileLogName_korBio, "TraceFileLogName_korBio")                                      \
    X(53, MaxLogSize, "MaxLogSize")                                                                \
    X(54, CertMonLoad, "CertMonLoad")                                                              \
    X(55, defaulteCert, "defaulteCert")                                                            \
    X(56, minContSpace, "minContSpace")                                                            \
    X(57, KeepArchivedCerts, "KeepArchivedCerts")                                                  \
    X(58, allCertArchived, "allCertArchived")                                                      \
    X(59, TraceFileLogName_korVCClientB, "TraceFileLogName_korVCClientB")                          \
    X(60, TraceFileLogName_korVCServiceB, "TraceFileLogName_korVCServiceB")                        \
    X(61, TraceFileLogName_korVCAPISC, "TraceFileLogName_korVCAPISC")                              \
    X(62, TraceFileLogName_korVCServiceSC, "TraceFileLogName_korVCServiceSC")                      \
    X(63, TraceFileLogName_korVCClientSC, "TraceFileLogName_korVCClientSC")                        \
    X(64, defGinaDll, "defGinaDll")                                                                \
    X(65, liftFinger, "liftFinger")                                                                \
    X(66, defaulteFinger, "defaulteFinger")                                                        \
    X(67, lastLoginType, "lastLoginType")                                                          \
    X(68, bioLogin, "bioLogin")                                                                    \
    X(69, pinLogin, "pinLogin")                                                                    \
    X(70, hideAdminCard, "hideAdminCard")                                                          \
    X(71, autoSelect, "autoSelect")                                                                \
    X(72, korSleepTime, "korSleepTime")                                                            \
    X(73, UserKeyType, "UserKeyType")                                                              \
    X(74, UserMaxChars, "UserMaxChars")                                                            \
    X(75, UserMinChars, "UserMinChars")                                                            \
    X(76, UserMinNum, "UserMinNum")                                                                \
    X(77, UserMinAlphaNumeric, "UserMinAlphaNumeric")                                              \
    X(78, UserMinNonAlphaNumeric, "UserMinNonAlphaNumeric")                                        \
    X(79, UserMinLower, "UserMinLower")                                                            \
    X(80, UserMinUpper, "UserMinUpper")                                                            \
    X(81, UserMinAlphaBetic, "UserMinAlphaBetic")                                                  \
    X(82, UserMaxUnblock, "UserMaxUnblock")                                                        \
    X(83, UserMaxAttempts, "UserMaxAttempts")                                                      \
    X(84, UserMustChange, "UserMustChange")                                                        \
    X(85, AdminIsChalRes, "AdminIsChalRes")                                                        \
    X(86, AdminMaxChars, "AdminMaxChars")                                                          \
    X(87, AdminMinChars, "AdminMinChars")                                                          \
    X(88, AdminMinNum, "AdminMinNum")                                                              \
    X(89, AdminMinAlphaNumeric, "AdminMinAlphaNumeric")                                            \
    X(90, AdminMinNonAlphaNumeric, "AdminMinNonAlphaNumeric")                                      \
    X(91, AdminMinLower, "AdminMinLower")                                                          \
    X(92, AdminMinUpper, "AdminMinUpper")                                                          \
    X(93, AdminMinAlphaBetic, "AdminMinAlphaBetic")                                                \
    X(94, AdminMaxAttempts, "AdminMaxAttempts")                                                    \
    X(95, LimitDF, "LimitDF")                                                                      \
    X(96, PkcsDirSize, "PkcsDirSize")                                                              \
    X(97, CardType, "CardType")                                                                    \
    X(98, DeltaInSeconds, "DeltaInSeconds")                                                        \
    X(99, DeltaInDays, "DeltaInDays")                                                              \
    X(100, UserPinHistoryCount, "UserPinHistoryCount")                                             \
    X(101, AdminPinHistoryCount, "AdminPinHistoryCount")                                           \
    X(102, AllowCardWipe, "AllowCardWipe")                                                         \
    X(103, ImageQuality, "ImageQuality")                                                           \
    X(104, EnrollmentPurpose, "EnrollmentPurpose")                                                 \
    X(105, MaxBioFingers, "MaxBioFingers")                                                         \
    X(106, GenerateX931RsaKeys, "GenerateX931RsaKeys")                                             \
    X(107, MaxUnblockBio, "MaxUnblockBio")                                                         \
    X(108, UserMustChangeAfterUnlock, "UserMustChangeAfterUnlock")                                 \
    X(109, Occurrence, "Occurrence")                                                               \
    X(110, Sequence, "Sequence")                                                                   \
    X(111, AdminOccurrence, "AdminOccurrence")                                                     \
    X(112, AdminSequence, "AdminSequence")                                                         \
    X(113, DSSupport, "DSSupport")                                                                 \
    X(114, Max1024DSKeys, "Max1024DSKeys")                                                         \
    X(115, Max2048DSKeys, "Max2048DSKeys")                                                         \
    X(116, MaxCharsDSPIN, "MaxCharsDSPIN")                                                         \
    X(117, MinCharsDSPIN, "MinCharsDSPIN")                                                         \
    X(118, MinNumDSPIN, "MinNumDSPIN")                                                             \
    X(119, MinAlphaNumericDSPIN, "MinAlphaNumericDSPIN")                                           \
    X(120, MinNonAlphaNumericDSPIN, "MinNonAlphaNumericDSPIN")                                     \
    X(121, MinLowerDSPIN, "MinLowerDSPIN")                                                         \
    X(122, MinUpperDSPIN, "MinUpperDSPIN")                                                         \
    X(123, MinAlphaBeticDSPIN, "MinAlphaBeticDSPIN")                                               \
    X(124, OccurrenceDSPIN, "OccurrenceDSPIN")                                                     \
    X(125, SequenceDSPIN, "SequenceDSPIN")                                                         \
    X(126, MaxUnblockUserDSPIN, "MaxUnblockUserDSPIN")                                             \
    X(127, MaxAttemptsUserDSPIN, "MaxAttemptsUserDSPIN")                                           \
    X(128, MaxCharsDSPUK, "MaxCharsDSPUK")                                                         \
    X(129, MinCharsDSPUK, "MinCharsDSPUK")                                                         \
    X(130, MinNumDSPUK, "MinNumDSPUK")                                                             \
    X(131, MinAlphaNumericDSPUK, "MinAlphaNumericDSPUK")                                           \
    X(132, MinNonAlphaNumericDSPUK, "MinNonAlphaNumericDSPUK")                                     \
    X(133, MinLowerDSPUK, "MinLowerDSPUK")                                                         \
    X(134, MinUpperDSPUK, "MinUpperDSPUK")                                                         \
    X(135, MinAlphaBeticDSPUK, "MinAlphaBeticDSPUK")                                               \
    X(136, OccurrenceDSPUK, "OccurrenceDSPUK")                                                     \
    X(137, SequenceDSPUK, "SequenceDSPUK")                                                         \
    X(138, MaxUnblockUserDSPUK, "MaxUnblockUserDSPUK")                                             \
    X(139, MaxAttemptsUserDSPUK, "MaxAttemptsUserDSPUK")                                           \
    X(140, DSSynchOption2, "DSSynchOption")                                                        \
    X(141, DSVerificationPolicy2, "DSVerificationPolicy")                                          \
    X(142, Options, "Options")                                                                     \
    X(143, bioLoginOK, "bioLoginOK")                                                               \
    X(144, bioLoginFail, "bioLoginFail")                                                           \
    X(145, DebugLevel, "DebugLevel")                                                               \
    X(146, UseP11AutoPIN, "UseP11AutoPIN")                                                         \
    X(147, EnableBio, "EnableBio")                                                                 \
    X(148, BioImageQuality, "BioImageQuality")                                                     \
    X(149, verificationType, "verificationType")                                                   \
    X(150, bioModeWBF, "bioModeWBF")                                                               \
    X(151, needKORPCSCLogs, "needKORPCSCLogs")                                                     \
    X(152, korBitmapsPath, "korBitmapsPath")                                                       \
    X(153, NeedFriendlyNameMon, "NeedFriendlyNameMon")                                             \
    X(154, NeedFriendlyNameCSP, "NeedFriendlyNameCSP")                                             \
    X(155, KOR_SENSOR_BSPS, "KOR_SENSOR_BSPS")                                                     \
    X(156, allow_Sig_Logon, "allow_Sig_Logon")                                                     \
    X(157, allowHid, "allowHid")                                                                   \
    X(158, forceHid, "forceHid")                                                                   \
    X(159, autoSwitchToHid, "autoSwitchToHid")                                                     \
    X(160, setDefaultInterface, "setDefaultInterface")                                             \
    X(161, BioComponentsInstalled, "BioComponentsInstalled")                                       \
    X(162, lastBioReader, "lastBioReader")                                                         \
    X(163, autoSwitchToCCID, "autoSwitchToCCID")                                                   \
    X(164, T1LogName, "T1LogName")                                                                 \
    X(165, LogNameScard, "LogNameScard")                                                           \
    X(166, korHideImport, "korHideImport")                                                         \
    X(167, korHideDelete, "korHideDelete")                                                         \
    X(168, KOR_TEMPLATE_TYPE, "KOR_TEMPLATE_TYPE")                                                 \
    X(169, korHideChangePIN, "korHideChangePIN")                                                   \
    X(170, korLeaveMFUnlockedAfterInit, "korLeaveMFUnlockedAfterInit")                             \
    X(171, korDefLabel, "korDefLabel")                                                             \
    X(172, korKeySizeDef, "korKeySizeDef")                                                         \
    X(173, korKeySizeMin, "korKeySizeMin")                                                         \
    X(174, korKeySizeMax, "korKeySizeMax")                                                         \
    X(175, korKeySizeInc, "korKeySizeInc")                                                         \
    X(176, IgnoreDeltaInDays, "IgnoreDeltaInDays")                                                 \
    X(177, korCaptureTimeout, "korCaptureTimeout")                                                 \
    X(178, korMWManufacturerID, "korMWManufacturerID")                                             \
    X(179, korTokenManufacturerID, "korTokenManufacturerID")                                       \
    X(180, korTokenModel, "korTokenModel")                                                         \
    X(181, korUnlockPinOnOr, "korUnlockPinOnOr")                                                   \
    X(182, korMWLibDescription, "korMWLibDescription")                                             \
    X(183, korOldCitrix, "korOldCitrix")                                                           \
    X(184, korNumOfVirtualReaders, "korNumOfVirtualReaders")                                       \
    X(185, korShowAppletVer, "korShowAppletVer")                                                   \
    X(186, korDeleteCardCert, "korDeleteCardCert")                                                 \
    X(187, korPIVAdminKey, "korPIVAdminKey")                                                       \
    X(188, korBioWaitForThread, "korBioWaitForThread")                                             \
    X(189, korSMFormatType, "korSMFormatType")                                                     \
    X(190, korTransactionThreadNumOfLoops, "korTransactionThreadNumOfLoops")                       \
    X(191, korCacheUpdate, "korCacheUpdate")                                                       \
    X(192, authType, "authType")                                                                   \
    X(193, setKSPPin, "setKSPPin")                                                                 \
    X(194, readOnlyProfiles, "readOnlyProfiles")                                                   \
    X(195, DebugProc, "DebugProc")                                                                 \
    X(196, korSensorEncLevel, "korSensorEncLevel")                                                 \
    X(197, korCspFinalize, "korCspFinalize")                                                       \
    X(198, korMDStopLock, "korMDStopLock")                                                         \
    X(199, korExchangeKeysOnly, "korExchangeKeysOnly")

enum EKorKeyNames : int {
#define KOR_KEY_ENUMERATOR(id, ident, name) KOR_KEY_##ident = id,
    KOR_KEY_LIST(KOR_KEY_ENUMERATOR)
#undef KOR_KEY_ENUMERATOR
};

// Database type tag; only the file database exists, whatever the tag.
enum EKorRegType : int32_t {
    KOR_REG_DEFAULT = 0,
    KOR_REG_FILE_DB = 2,
};
