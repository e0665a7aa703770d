// The machine's user data: the boot-time document that a machine with a data disk carries (it
// formats the disk at /dev/xvdb and mounts it on /var/lib/docker, for both cloud-init and CoreOS
// guests), the user's own file, and the multi-part document that carries both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// What the API takes as user data is far smaller than this; a larger file is a mistake.
inline constexpr std::size_t kMaxUserDataBytes = 64 * 1024;

// The user's file, whole. It travels as a JSON string, so it must be UTF-8 text. Errors name the
// path, after "Error reading the user data file: ".
Expected<std::string> readUserDataFile(const std::string& path);

// Reads the option as a path and checks the file; the record keeps the path, and Create reads
// the file again when it builds the instance request.
Status loadUserDataFile(Driver& d, const CreateOptions& flags, const std::string& key);

// The cloud-init content type of a document, from its first line: "text/x-shellscript",
// "text/cloud-config", or "text/plain" (cloud-init then tells the kind itself).
std::string_view userDataContentType(std::string_view document);

// A cloud-init multipart/mixed document of the two parts, in this order. ASCII parts travel
// byte for byte, others in Base64; the boundary occurs in neither.
std::string multipartUserData(std::string_view first, std::string_view second);

// What the instance request carries: the data-disk document, the user's file, both in one
// multi-part document, or nothing.
std::string instanceUserData(bool dataDisk, std::string_view userFile);

// Sent byte for byte; guests parse it as YAML, so its blanks and line feeds matter.
inline constexpr std::string_view kDataDiskUserData = R"doc(#cloud-config
fs_setup:
   - label:  data
     filesystem: 'ext4'
     device: '/dev/xvdb'
mounts:
  - [ xvdb, /var/lib/docker, "ext4", "defaults", "0", "0" ]
coreos:
  units:
    - name: format-datavolume.service
      command: start
      content: |
        [Unit]
        Description=Formats the data volume
        After=dev-xvdb.device
        Requires=dev-xvdb.device
        ConditionPathExists=!/var/lib/docker.btrfs
        [Service]
        Type=oneshot
        RemainAfterExit=yes
        ExecStart=/usr/sbin/mkfs.btrfs /dev/xvdb
        ExecStart=/usr/bin/mkdir /var/lib/docker.btrfs
    - name: var-lib-docker.mount
      command: start
      content: |
        [Unit]
        Description=Mount data volume to /var/lib/docker
        Requires=format-datavolume.service
        After=format-datavolume.service
        [Mount]
        What=/dev/xvdb
        Where=/var/lib/docker
        Type=btrfs
    - name: docker.service
      drop-ins:
        - name: 10-wait-docker.conf
          content: |
            [Unit]
            After=var-lib-docker.mount
            Requires=var-lib-docker.mount
)doc";

}  // namespace vantro::driver
