// Host names that the engine and the app side both recognise, in one place so that both sides
// agree: the two Google Drive download hosts, and the hosts that throttle parallel fetches and
// get at most two streams. The app lets its settings replace these defaults.
#ifndef FORGECORE_HOST_TABLE_H
#define FORGECORE_HOST_TABLE_H

#ifdef __cplusplus
namespace forge::hosts {

inline constexpr const char* kGoogleDriveWebHost = "drive.google.com";
inline constexpr const char* kGoogleDriveContentHost = "drive.usercontent.google.com";

// The three host words of the two-stream cap. The app tests them by role: the cloud-storage
// download word anywhere in the host, the cloud-storage web domain as a plain suffix, the
// application-hosting domain as the host or a subdomain of it.
inline constexpr const char* kCloudStorageContentWord = "dropboxusercontent.com";
inline constexpr const char* kCloudStorageWebDomain = "dropbox.com";
inline constexpr const char* kAppHostingDomain = "herokuapp.com";
inline constexpr const char* kFewStreamHostWords[] = {kCloudStorageWebDomain, kCloudStorageContentWord,
                                                      kAppHostingDomain};

}  // namespace forge::hosts
#endif

#endif /* FORGECORE_HOST_TABLE_H */
