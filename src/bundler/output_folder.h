#pragma once

#include <string>

#include "base/status.h"
#include "bundler/context.h"

namespace bundler {

// True when the cleaned output folder is <base>/bundles itself or lies below it.
bool OutputFolderInsideBundles(const BundleContext& ctx);

// A build never writes into the output folder: readers (the server, a
// deploy script, a person) see the previous whole repository until the new
// one is whole and takes its place.
//
// Readies the staging folder: removes what an earlier build that was killed
// left beside the output folder (but a retired repository when
// `retired_in_use`: one is being removed), makes sure the output folder exists (its
// parent must; the output folder stays as it is), and writes shims.js into
// both. The scripts inject the output folder's copy, whose bytes are the
// same for every build of this program, so that what they say of it names
// the published place. Failures read "<operation> <path>: <reason>".
base::Status PrepareStaging(const BundleContext& ctx, bool retired_in_use = false);

// Puts the staging folder in the output folder's place in one step (on a
// file system that can't exchange two names, in two quick ones); the
// previous repository is then where the staging folder was.
base::Status PublishStaging(const BundleContext& ctx);

// Removes whatever is in the staging folder's place (links inside are
// removed, not followed): the previous repository after PublishStaging, or a
// build's unpublished output.
base::Status RemoveStaging(const BundleContext& ctx);

// After PublishStaging: moves the previous repository out of the staging
// folder's place in one step, to a name of its own (`*retired`), so that it
// can be removed (RemoveRetired) while the next build is already running.
// A repository still at that name is removed first.
base::Status RetireStaging(const BundleContext& ctx, std::string* retired);
base::Status RemoveRetired(const std::string& retired);

}  // namespace bundler
