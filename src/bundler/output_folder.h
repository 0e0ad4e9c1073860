#pragma once

#include <string>

#include "base/status.h"
#include "bundler/context.h"
#include "bundler/disk.h"

namespace bundler {

// True when the cleaned output folder is <base>/bundles itself or lies below it.
bool OutputFolderInsideBundles(const BundleContext& ctx);

// The output folder is judged by where it leads, not by how it is spelled:
// fails, naming the link, when `bundles` or any folder from it down to the
// output folder is a symbolic link. A build deletes and replaces the output
// folder and writes beside it, so a link there would make it replace a
// folder elsewhere (or the link itself). A link above the project (the
// project reached through one) is the user's way of naming it and is fine.
base::Status CheckNoLinksToOutput(const BundleContext& ctx);

// The file inside a folder that a build made beside the output folder
// (staging, parked, retired) that says so: only a folder holding it is ever
// removed as a leftover, so that a user's folder of a similar name is left
// alone. It never reaches the published repository.
inline constexpr char kBuildMark[] = ".quillmere-cli-build";

// A build never writes into the output folder: readers (the server, a
// deploy script, a person) see the previous whole repository until the new
// one is whole and takes its place.
//
// Readies the staging folder: removes what an earlier build that was killed
// left beside the output folder (but a retired repository when
// `retired_in_use`: one is being removed), makes sure the output folder
// exists (its parent must; the output folder stays as it is), and writes
// shims.js into both. The scripts inject the output folder's copy, whose
// bytes are the same for every build of this program, so that what they say
// of it names the published place. Fails when a folder this program did not
// make holds the staging folder's name. Failures read "<operation> <path>:
// <reason>".
base::Status PrepareStaging(const BundleContext& ctx, Disk& disk, bool retired_in_use = false);

// Puts the staging folder in the output folder's place in one step (on a
// file system that can't exchange two names, in two quick ones); the
// previous repository is then where the staging folder was.
base::Status PublishStaging(const BundleContext& ctx, Disk& disk);

// Removes whatever is in the staging folder's place (links inside are
// removed, not followed): the previous repository after PublishStaging, or a
// build's unpublished output.
base::Status RemoveStaging(const BundleContext& ctx, Disk& disk);

// After PublishStaging: moves the previous repository out of the staging
// folder's place in one step, to a name of its own (`*retired`), so that it
// can be removed (RemoveRetired) while the next build is already running.
// A repository still at that name is removed first.
base::Status RetireStaging(const BundleContext& ctx, Disk& disk, std::string* retired);
base::Status RemoveRetired(Disk& disk, const std::string& retired);

// The staging folder of a build that published nothing. Should the publish
// have failed half-way, the previous repository may wait beside it (see
// PublishStaging) and stays.
base::Status RemoveUnpublished(const BundleContext& ctx, Disk& disk);

}  // namespace bundler
