const version = "0.4.1";

export default {
  name: "Novel Nook",
  version,
  description: "Light novels from the Novel Nook demo site.",
  icon: "static/icon.svg",
  language: "en",
  nsfw: false,
};
