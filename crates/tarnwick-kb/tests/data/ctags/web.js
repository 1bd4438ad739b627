const fs = require("fs");

class Widget {
  constructor(name) {
    this.name = name;
  }

  render() {
    return obj.m();
  }
}

const make = () => new Widget("w");

function boot() {
  return make().render();
}
