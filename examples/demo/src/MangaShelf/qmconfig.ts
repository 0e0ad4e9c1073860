export default {
  name: "Manga Shelf",
  version: "1.2.0",
  description: "Reads chapters from the Manga Shelf demo site.",
  icon: "static/icon.svg",
  language: "en",
};
